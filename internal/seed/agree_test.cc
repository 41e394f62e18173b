// SPDX-License-Identifier: Apache-2.0
// check and a pass agree: on documents made at random from the pieces real
// seeds (and their mistakes) are made of, check reports an error exactly
// when a pass (render, which runs a pass's apply steps) stops.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "internal/platform/dirs.h"
#include "internal/platform/fd.h"
#include "internal/platform/path.h"
#include "internal/platform/read.h"
#include "internal/platform/replace.h"
#include "internal/platform/root.h"
#include "internal/platform/testing.h"
#include "internal/seed/check.h"
#include "internal/seed/render.h"

namespace bootwright::seed {
namespace {

// Makes random network-config documents and holds check and render to the same verdict on each.
// Pieces joins fragments, some well formed and some not, into version 2 or version 1 text; the
// test writes that text into a seed directory, runs CheckFiles and Render on it and compares
// whether each found an error. All choices draw from one generator with a fixed seed, so a run can
// be repeated, but adding a draw or a fragment changes the documents that come after it.
class Pieces {
 public:
  explicit Pieces(unsigned seed) : rng_(seed) {}

  // The array's length is deduced from the argument, so a list can grow without other edits. The
  // distribution includes both bounds, hence N - 1.
  template <std::size_t N>
  const char* pick(const char* const (&from)[N]) {
    return from[std::uniform_int_distribution<std::size_t>(0, N - 1)(rng_)];
  }
  // True once in "in" draws on average: coin() is one in two, coin(4) one in four.
  bool coin(int in = 2) { return std::uniform_int_distribution<int>(0, in - 1)(rng_) == 0; }

  // One to three interfaces in flow style, in a quarter of the documents nested under a "network"
  // key. The index is added to each id after the first, as in "a", "a1", "a2", so that no id
  // repeats within a document.
  std::string version2() {
    static const char* const kIds[] = {"a", "b", "bw0", "all", "ens3"};
    std::string doc = coin(4) ? "network:\n  version: 2\n  ethernets: {" : "version: 2\nethernets: {";
    const int n = 1 + static_cast<int>(rng_() % 3);
    for (int i = 0; i < n; ++i) {
      doc += std::string(i ? ", " : "") + pick(kIds) + i_suffix(i) + ": {" + ethernet() + "}";
    }
    return doc + "}\n";
  }

  // One to three physical interfaces with one subnet each. Names are drawn without a suffix, so
  // two entries can share one.
  std::string version1() {
    static const char* const kNames[] = {"ens3", "ens4", "eth0:1", "", "12345", "bw*"};
    static const char* const kMACs[] = {"", "52:54:00:12:34:56", "52-54-00-12-34-56", "x"};
    static const char* const kAddresses[] = {"192.0.2.10/24", "192.0.2.11", "foo/24",
                                             "fe80::2%bw0/64", "2001:db8::1/64"};
    static const char* const kMasks[] = {"", "24", "255.255.255.0", "abc", "40"};
    static const char* const kTypes[] = {"static", "dhcp", "ipv6_slaac", "static6", "manual"};
    std::string doc = "version: 1\nconfig: [";
    const int n = 1 + static_cast<int>(rng_() % 3);
    for (int i = 0; i < n; ++i) {
      doc += std::string(i ? ", " : "") + "{type: physical, name: \"" + pick(kNames) +
             "\", mac_address: \"" + pick(kMACs) + "\"";
      if (coin()) doc += ", mtu: 1400";
      doc += ", subnets: [{type: " + std::string(pick(kTypes)) + ", address: \"" +
             pick(kAddresses) + "\"";
      // An empty mask leaves the key out, whereas an empty name or MAC address is written as an
      // empty string.
      if (const char* m = pick(kMasks); *m) doc += ", netmask: \"" + std::string(m) + "\"";
      doc += "}]}";
    }
    // Continues the config list, so it relies on the loop having written at least one entry before
    // the comma.
    if (coin()) doc += ", {type: nameserver, address: 192.0.2.53}";
    doc += "]\n";
    if (coin(4)) doc += "name: eth9\n";
    return doc;
  }

 private:
  static std::string i_suffix(int i) { return i == 0 ? "" : std::to_string(i); }

  // The body of one interface's mapping. It can come out empty, which gives "a: {}".
  std::string ethernet() {
    static const char* const kMACs[] = {
        "52:54:00:12:34:56", "52-54-00-12-34-56", "52:54:00:00:00:01 52:54:00:00:00:02",
        "../x", "52:54:00:12:34"};
    // Linux takes interface names of at most 15 bytes without a slash, colon or blank; patterns
    // such as "bw*" are matched against names instead.
    static const char* const kNames[] = {"bw0", "bw*", "*", "eth0:1", "en%d", "..", "äth0",
                                         "12345", "averylongnameofsixteen", "lo", "l?"};
    static const char* const kSetNames[] = {"lan0", "lan 1", "bad/name", "bw0",
                                            "abcdefghijklmnopqrstuvwxyzabcdefghijklm"};
    static const char* const kAddresses[] = {"192.0.2.10/24", "fe80::2%bw0/64", "foo/24",
                                             "10.0.0.300/24", "192.0.2.11", "192.0.2.12/abc",
                                             "192.0.2.13/33", "2001:db8::5/64"};
    static const char* const kExtras[] = {
        "mtu: 9000", "mtu: abc", "accept-ra: true", "optional: true",
        "dhcp4-overrides: {route-metric: 100, use-dns: false}",
        "dhcp6-overrides: {use-dns: true, use-ntp: false}", "dhcp-identifier: mac",
        "dhcp-identifier: other", "gateway4: 192.0.2.1", "nameservers: {addresses: [192.0.2.53]}",
        "wakeonlan: true", "routes: [{to: default, via: 192.0.2.1}]"};
    std::vector<std::string> keys;
    // Five equally likely ways to choose the device; the last adds no match key.
    switch (rng_() % 5) {
      case 0: keys.push_back("match: {macaddress: \"" + std::string(pick(kMACs)) + "\"}"); break;
      case 1: keys.push_back("match: {name: \"" + std::string(pick(kNames)) + "\"}"); break;
      case 2: keys.push_back("match: {driver: virtio_net}"); break;
      case 3:
        keys.push_back("match: {name: \"" + std::string(pick(kNames)) + "\", driver: e1000}");
        break;
      default: break;  // by its id
    }
    if (coin(3)) keys.push_back("set-name: \"" + std::string(pick(kSetNames)) + "\"");
    if (coin()) keys.push_back("dhcp4: true");
    if (coin()) keys.push_back("addresses: [\"" + std::string(pick(kAddresses)) + "\"]");
    const char* first = nullptr;
    // Up to two extras. The pointer comparison stops the same fragment from being added twice, but
    // "mtu: 9000" and "mtu: abc" are different fragments and can both appear.
    for (int i = 0; i < 2; ++i) {
      const char* extra = pick(kExtras);
      if (coin() && extra != first) keys.push_back(extra);
      first = extra;
    }
    std::string out;
    for (std::size_t i = 0; i < keys.size(); ++i) out += (i ? ", " : "") + keys[i];
    return out;
  }

  std::mt19937 rng_;
};

class AgreeTest : public testing::TempDirTest {};

// Runs 252 documents: 2 fixed, 150 of version 2 and 100 of version 1.
TEST_F(AgreeTest, CheckReportsAnErrorExactlyWhenAPassStops) {
  Pieces pieces(40);
  std::vector<std::string> docs = {"network: {config: disabled}\n",
                                   "network:\n  config: disabled\n"};
  for (int i = 0; i < 150; ++i) docs.push_back(pieces.version2());
  for (int i = 0; i < 100; ++i) docs.push_back(pieces.version1());
  int n = 0, stops = 0;
  for (const std::string& doc : docs) {
    SCOPED_TRACE(doc);
    const std::string seed = Path("seed" + std::to_string(n));
    // The increment comes after both names are built, so seed and root share a number and n ends
    // as the count of documents.
    const std::string root = Path("root" + std::to_string(n++));
    ASSERT_TRUE(platform::MkdirAll(seed, 0755));
    ASSERT_TRUE(platform::MkdirAll(root + "/etc", 0755));
    // The user-data is the same every time, so only the network-config varies between rounds.
    testing::WriteText(seed + "/user-data", "#cloud-config\nuser: alice\n");
    testing::WriteText(seed + "/network-config", doc);
    bool error = false;
    std::string findings;
    for (const Finding& f : CheckFiles({seed + "/user-data", "user-data"},
                                       SeedFile{seed + "/network-config", "network-config"})) {
      // Findings that are not errors go into the failure text but do not count as a stop.
      error = error || f.error;
      findings += Format(f) + "\n";
    }
    // A seed that cannot be read stops a pass too.
    auto rendered = Render(seed, root, "");
    // A pass stops in two ways: Render itself fails, or it returns a result with stopped set.
    // Empty text means neither happened.
    const std::string stopped = !rendered           ? rendered.error().message()
                                : rendered->stopped ? rendered->stopped->message()
                                                    : "";
    EXPECT_EQ(error, !stopped.empty())
        << "check:\n" << findings << "pass: " << (stopped.empty() ? "went through" : stopped);
    stops += !stopped.empty();
    std::filesystem::remove_all(root);
    std::filesystem::remove_all(seed);
  }
  // Both outcomes are among the documents, many times.
  EXPECT_GT(stops, 20);
  EXPECT_LT(stops, n - 20);
}

}  // namespace
}  // namespace bootwright::seed
