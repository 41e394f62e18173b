// SPDX-License-Identifier: Apache-2.0
#include "internal/cloudinit/hostname.h"

#include <string>

#include <gtest/gtest.h>

namespace bootwright::cloudinit {
namespace {

// Checks the order in which the name sources win and how manage_etc_hosts is judged. Each row is
// YAML that goes through ParseUserData first, so the tables cover the decoded form as well as the
// functions that use it. The name table runs ChosenFQDN and WithChosenFQDN on the same input and
// expects the same name from both.
TEST(ChosenFQDNTest, FqdnElseHostnameElseLocalHostname) {
  static const struct {
    const char* name;
    const char* user_data;
    const char* local_hostname;  // nullptr: no meta-data
    const char* want;
  } kCases[] = {
      {"fqdn alone", "fqdn: web.example.org\n", nullptr, "web.example.org"},
      {"fqdn over hostname and local-hostname",
       "fqdn: a.example.org\nhostname: b.example.org\n", "c.example.org", "a.example.org"},
      {"hostname with a dot is the full name", "hostname: web.example.org\n", nullptr,
       "web.example.org"},
      {"hostname without a dot is the short and the full name", "hostname: web\n", nullptr,
       "web"},
      {"hostname over local-hostname", "hostname: web\n", "other.example.org", "web"},
      {"a number as written", "hostname: 007\n", nullptr, "007"},
      {"local-hostname with a dot", "user: a\n", "vm1.lan", "vm1.lan"},
      {"local-hostname without a dot", "", "vm1", "vm1"},
      {"empty fqdn and hostname fall through", "fqdn:\nhostname: ''\n", "vm1", "vm1"},
      {"named nowhere", "user: a\n", "", ""},
      {"named nowhere, no meta-data", "", nullptr, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto u = ParseUserData(c.user_data);
    // Fatal, because the lines below dereference u; a row that does not parse ends the test and
    // leaves the later rows unrun.
    ASSERT_TRUE(u) << u.error().message();
    // A std::string cannot be built from a null pointer, so a null local_hostname becomes "" here
    // and the calls below pass nullptr instead of &meta.
    MetaData meta{.LocalHostname = c.local_hostname != nullptr ? c.local_hostname : ""};
    EXPECT_EQ(ChosenFQDN(*u, c.local_hostname != nullptr ? &meta : nullptr), c.want);
    UserData given = WithChosenFQDN(*u, c.local_hostname != nullptr ? &meta : nullptr);
    EXPECT_EQ(given.FQDN, c.want);
    // Only FQDN may differ from the input: for "hostname: web", FQDN goes from empty to "web" and
    // Hostname stays "web".
    EXPECT_EQ(given.Hostname, u->Hostname);
  }
}

TEST(ManagesEtcHostsTest, OnlyFalseLeavesTheFileAlone) {
  static const struct {
    const char* user_data;
    // The text the parser stores: yes becomes "true" and off becomes "false", so ManagesEtcHosts
    // needs to compare with one spelling only.
    const char* recorded;
    bool manages;
    bool known;
  } kCases[] = {
      {"fqdn: a\n", "", true, true},
      {"manage_etc_hosts:\n", "", true, true},
      {"manage_etc_hosts: true\n", "true", true, true},
      {"manage_etc_hosts: yes\n", "true", true, true},
      {"manage_etc_hosts: false\n", "false", false, true},
      {"manage_etc_hosts: off\n", "false", false, true},
      {"manage_etc_hosts: localhost\n", "localhost", true, true},
      {"manage_etc_hosts: template\n", "template", true, true},
      {"manage_etc_hosts: 'false'\n", "false", false, true},
      {"manage_etc_hosts: sometimes\n", "sometimes", true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.user_data);
    auto u = ParseUserData(c.user_data);
    ASSERT_TRUE(u) << u.error().message();
    EXPECT_EQ(u->ManageEtcHosts, c.recorded);
    EXPECT_EQ(ManagesEtcHosts(*u), c.manages);
    EXPECT_EQ(KnownManageEtcHosts(u->ManageEtcHosts), c.known);
  }
  // A list is refused by the parser itself, unlike an unknown word, which parses and is left to
  // KnownManageEtcHosts.
  auto u = ParseUserData("manage_etc_hosts: [a]\n");
  ASSERT_FALSE(u);
}

}  // namespace
}  // namespace bootwright::cloudinit
