// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/network/custom.h"

#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "internal/backend/network/custom_internal.h"
#include "internal/backend/network/network.h"
#include "internal/backend/script/script_testing.h"

namespace bootwright::backend::network {
namespace {

using cloudinit::NetworkConfig;
using cloudinit::NetworkEntry;
using cloudinit::Subnet;
using testing::Recorder;
using testing::ScratchDir;
using testing::WriteScript;
using Env = std::vector<std::string>;

// Checks the CI_ variables that describe the network to a custom script, first as the list
// interfaceEnv builds and then as a script run by customBackend receives them. The later tests
// pass a Recorder's path as the script and read back through Seen what it was given, or nullopt if
// it did not run. They also cover repeated variables, an absent config and the error from a
// failing script.
TEST(InterfaceEnvTest, Entries) {
  struct Case {
    const char* name;
    // The position is taken as given and goes straight into the variable names; counting physical
    // entries is left to Apply.
    std::size_t n;
    NetworkEntry entry;
    Env want;
  };
  static const Case kCases[] = {
      {"no name, MAC or subnets", 3, {.Type = "physical"},
       {"CI_INTERFACE_3_MAC_ADDRESS=", "CI_INTERFACE_3_NAME="}},
      {"matched by name: a variable of its own", 2,
       {.Type = "physical", .MatchName = "en*", .Subnets = {{.Type = "dhcp4"}}},
       {"CI_INTERFACE_2_MAC_ADDRESS=", "CI_INTERFACE_2_NAME=", "CI_INTERFACE_2_MATCH_NAME=en*",
        "CI_INTERFACE_2_IPV4_TYPE=dhcp4"}},
      {"family word from the last character of the type alone",
       0,
       {.Type = "physical",
        .Name = "eth0",
        .MACAddress = "52:54:00:AB:CD:EF",
        .Subnets = {{.Type = "dhcp"},
                    {.Type = "dhcp4"},
                    {.Type = "dhcp6"},
                    {.Type = "static6"},
                    {.Type = "ipv6"},
                    {.Type = "6to4"},
                    {.Type = ""}}},
       {"CI_INTERFACE_0_MAC_ADDRESS=52:54:00:AB:CD:EF",
        "CI_INTERFACE_0_NAME=eth0",
        "CI_INTERFACE_0_IPV4_TYPE=dhcp",
        "CI_INTERFACE_0_IPV4_TYPE=dhcp4",
        "CI_INTERFACE_0_IPV6_TYPE=dhcp6",
        "CI_INTERFACE_0_IPV6_TYPE=static6",
        "CI_INTERFACE_0_IPV6_TYPE=ipv6",
        "CI_INTERFACE_0_IPV4_TYPE=6to4",
        "CI_INTERFACE_0_IPV4_TYPE="}},
      {"netmasks: prefix, dotted, non-contiguous, unreadable",
       1,
       {.Type = "physical",
        .Name = "eth1",
        .MACAddress = "aa:bb",
        .Subnets = {{.Type = "static", .Address = "10.0.0.5", .Netmask = "24"},
                    {.Type = "static", .Address = "10.0.1.5", .Netmask = "255.255.254.0",
                     .Gateway = "10.0.0.1"},
                    {.Type = "static", .Netmask = "255.0.255.0"},
                    {.Type = "static6", .Address = "fd00::5", .Netmask = "abc"}}},
       {"CI_INTERFACE_1_MAC_ADDRESS=aa:bb",
        "CI_INTERFACE_1_NAME=eth1",
        "CI_INTERFACE_1_IPV4_TYPE=static",
        "CI_INTERFACE_1_IPV4_ADDRESS=10.0.0.5",
        "CI_INTERFACE_1_IPV4_CIDR=24",
        "CI_INTERFACE_1_IPV4_NETMASK=24",
        "CI_INTERFACE_1_IPV4_TYPE=static",
        "CI_INTERFACE_1_IPV4_ADDRESS=10.0.1.5",
        "CI_INTERFACE_1_IPV4_CIDR=23",
        "CI_INTERFACE_1_IPV4_NETMASK=255.255.254.0",
        "CI_INTERFACE_1_IPV4_GATEWAY=10.0.0.1",
        "CI_INTERFACE_1_IPV4_TYPE=static",
        "CI_INTERFACE_1_IPV4_CIDR=0",
        "CI_INTERFACE_1_IPV4_NETMASK=255.0.255.0",
        "CI_INTERFACE_1_IPV6_TYPE=static6",
        "CI_INTERFACE_1_IPV6_ADDRESS=fd00::5",
        "CI_INTERFACE_1_IPV6_NETMASK=abc"}},
      {"gateway without address or netmask",
       12,
       {.Type = "physical", .Subnets = {{.Type = "static", .Gateway = "192.0.2.1"}}},
       {"CI_INTERFACE_12_MAC_ADDRESS=", "CI_INTERFACE_12_NAME=",
        "CI_INTERFACE_12_IPV4_TYPE=static", "CI_INTERFACE_12_IPV4_GATEWAY=192.0.2.1"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The full list is compared, so order and repeats count: in the family word row
    // CI_INTERFACE_0_IPV4_TYPE appears four times, as interfaceEnv does not merge subnets.
    EXPECT_EQ(interfaceEnv(c.n, c.entry), c.want);
  }
}

// The worked example: one interface with a static and a dhcp6 subnet, and
// one name server entry after it.
const NetworkConfig kExample = {
    .Version = 1,
    .Config = {{.Type = "physical",
                .Name = "eth0",
                .MACAddress = "52:54:00:AB:CD:EF",
                .Subnets = {{.Type = "static", .Address = "192.0.2.10",
                             .Netmask = "255.255.255.0", .Gateway = "192.0.2.1"},
                            {.Type = "dhcp6"}}},
               {.Type = "nameserver", .Address = {"192.0.2.53", "fd00::53"},
                .Search = {"lan"}}}};

using CustomNetworkTest = testing::NoCIVariablesTest;

// Name servers are gathered before any interface, so their variables come first even where their
// entry comes last, as in the worked example. Only entries of type "physical" take a number:
// "bond" and "Physical" lie between eth0 and eth1, yet eth1 is interface 1.
TEST_F(CustomNetworkTest, ScriptSeesTheVariablesInOrder) {
  struct Case {
    const char* name;
    NetworkConfig config;
    Env want;  // after the inherited environment
  };
  static const Case kCases[] = {
      {"worked example", kExample,
       {"CI_BACKEND=network",
        "CI_DNS_SERVERS=192.0.2.53 fd00::53",
        "CI_DNS_SEARCH=lan",
        "CI_INTERFACE_0_MAC_ADDRESS=52:54:00:AB:CD:EF",
        "CI_INTERFACE_0_NAME=eth0",
        "CI_INTERFACE_0_IPV4_TYPE=static",
        "CI_INTERFACE_0_IPV4_ADDRESS=192.0.2.10",
        "CI_INTERFACE_0_IPV4_CIDR=24",
        "CI_INTERFACE_0_IPV4_NETMASK=255.255.255.0",
        "CI_INTERFACE_0_IPV4_GATEWAY=192.0.2.1",
        "CI_INTERFACE_0_IPV6_TYPE=dhcp6"}},
      {"no network-config", {},
       {"CI_BACKEND=network", "CI_DNS_SERVERS=", "CI_DNS_SEARCH="}},
      {"two name server entries and other kinds interleaved",
       {.Version = 1,
        .Config = {{.Type = "nameserver", .Address = {"192.0.2.53"}, .Search = {"a.example"}},
                   {.Type = "physical", .Name = "eth0", .MACAddress = "52:54:00:00:00:01"},
                   {.Type = "bond", .Name = "bond0"},
                   {.Type = "nameserver", .Address = {"192.0.2.54", "fd00::53"},
                    .Search = {"b.example", "c.example"}},
                   {.Type = "Physical", .Name = "not-physical"},
                   {.Type = "physical", .Name = "eth1", .MACAddress = "52:54:00:00:00:02",
                    .Subnets = {{.Type = "dhcp"}}}}},
       {"CI_BACKEND=network",
        "CI_DNS_SERVERS=192.0.2.53 192.0.2.54 fd00::53",
        "CI_DNS_SEARCH=a.example b.example c.example",
        "CI_INTERFACE_0_MAC_ADDRESS=52:54:00:00:00:01",
        "CI_INTERFACE_0_NAME=eth0",
        "CI_INTERFACE_1_MAC_ADDRESS=52:54:00:00:00:02",
        "CI_INTERFACE_1_NAME=eth1",
        "CI_INTERFACE_1_IPV4_TYPE=dhcp"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case has its own recorder, so one case's record cannot stand in for the next one's.
    Recorder recorder;
    // Going through New also checks that the kind "custom" is known and that the script path
    // reaches the backend.
    auto backend = New("custom", recorder.path());
    ASSERT_TRUE(backend);
    // The previous pass's record is never looked at: the same data runs again.
    auto result = (*backend)->Apply(&c.config, &c.config);
    ASSERT_TRUE(result) << result.error().message();
    // Seen gives an optional, and an empty one equals no list, so a script that never ran fails
    // here too.
    EXPECT_EQ(recorder.Seen(), c.want);
  }
}

TEST_F(CustomNetworkTest, LastSubnetOfAFamilyWins) {
  NetworkConfig config = {
      .Config = {{.Type = "physical",
                  .Subnets = {{.Type = "static", .Address = "10.0.0.5", .Gateway = "10.0.0.1"},
                              {.Type = "dhcp", .Address = "10.0.1.5"}}}}};
  Recorder recorder;
  ASSERT_TRUE(customBackend(recorder.path()).Apply(&config, nullptr));
  auto env = recorder.Seen();
  // The environment is dereferenced below, so the test must stop here if the script left no
  // record.
  ASSERT_TRUE(env);
  // A multimap keeps repeats, so a name that reached the script twice would show up as an extra
  // pair; a plain map would hide it. Sorting by name also leaves the order out of this test.
  std::multimap<std::string, std::string> seen;
  for (const std::string& e : *env) {
    // Splits at the first equals sign, so a value that contains one stays whole.
    seen.emplace(e.substr(0, e.find('=')), e.substr(e.find('=') + 1));
  }
  EXPECT_EQ(seen, (std::multimap<std::string, std::string>{
                      {"CI_BACKEND", "network"},
                      {"CI_DNS_SEARCH", ""},
                      {"CI_DNS_SERVERS", ""},
                      {"CI_INTERFACE_0_IPV4_ADDRESS", "10.0.1.5"},
                      {"CI_INTERFACE_0_IPV4_GATEWAY", "10.0.0.1"},
                      {"CI_INTERFACE_0_IPV4_TYPE", "dhcp"},
                      {"CI_INTERFACE_0_MAC_ADDRESS", ""},
                      {"CI_INTERFACE_0_NAME", ""},
                  }));
}

// A null next returns before the script is started, even when a previous record exists: a config
// that disappears does not trigger a run.
TEST_F(CustomNetworkTest, AbsentConfigRunsNothing) {
  Recorder recorder;
  EXPECT_TRUE(customBackend(recorder.path()).Apply(nullptr, &kExample));
  // An empty optional means that nothing was recorded, which differs from a script that ran with
  // empty DNS variables.
  EXPECT_EQ(recorder.Seen(), std::nullopt);
}

// A script that exits with a status other than zero makes Apply fail, and the message carries both
// its path and that status.
TEST_F(CustomNetworkTest, FailureNamesTheScript) {
  ScratchDir dir;
  std::string path = WriteScript(dir.path(), "script", "exit 3\n");
  auto backend = New("custom", path);
  ASSERT_TRUE(backend);
  auto result = (*backend)->Apply(&kExample, nullptr);
  // The message is read next, and only a failed result holds an error.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "running custom network backend " + path + ": exit status 3");
}

}  // namespace
}  // namespace bootwright::backend::network
