// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/network/changes.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "internal/platform/unicode.h"

namespace bootwright::backend::network {
namespace {

using cloudinit::NetworkEntry;

// Applies one edit to a copy of base in each case. A false case touches a single field or the
// subnet list, so a wrong answer points at one comparison.
TEST(ChangeDetectionTest, SameInterface) {
  // Two subnets of different types are needed: the edits below swap them, drop the last one and
  // reach into both.
  const NetworkEntry base{.Type = "physical",
                          .Name = "lan0",
                          .MACAddress = "52:54:00:ab:cd:ef",
                          .Subnets = {{"static", "10.0.0.5", "24", "10.0.0.1"},
                                      {"dhcp6", "", "", ""}}};
  struct Case {
    const char* name;
    void (*edit)(NetworkEntry&);
    bool same;
  };
  static const Case kCases[] = {
      {"identical", [](NetworkEntry&) {}, true},
      {"MAC letter case",
       [](NetworkEntry& e) { e.MACAddress = "52:54:00:AB:CD:EF"; }, true},
      {"entry type, address and search ignored",
       [](NetworkEntry& e) {
         // Three fields change at once and the answer stays true, so none of them may enter the
         // comparison.
         e.Type = "other";
         e.Address = {"x"};
         e.Search = {"y"};
       },
       true},
      {"name case", [](NetworkEntry& e) { e.Name = "LAN0"; }, false},
      {"name removed", [](NetworkEntry& e) { e.Name.clear(); }, false},
      {"MAC changed",
       [](NetworkEntry& e) { e.MACAddress = "52:54:00:ab:cd:e0"; }, false},
      {"subnets reordered",
       [](NetworkEntry& e) { std::swap(e.Subnets[0], e.Subnets[1]); }, false},
      {"subnet removed", [](NetworkEntry& e) { e.Subnets.pop_back(); }, false},
      {"netmask in another form",
       [](NetworkEntry& e) { e.Subnets[0].Netmask = "255.255.255.0"; }, false},
      {"gateway", [](NetworkEntry& e) { e.Subnets[0].Gateway = "10.0.0.2"; },
       false},
      {"subnet type", [](NetworkEntry& e) { e.Subnets[1].Type = "dhcp"; },
       false},
      {"subnet address",
       [](NetworkEntry& e) { e.Subnets[0].Address = "10.0.0.6"; }, false},
      {"a name matched by", [](NetworkEntry& e) { e.MatchName = "lan0"; }, false},
      {"a driver matched by", [](NetworkEntry& e) { e.MatchDriver = "e1000"; }, false},
      {"mtu", [](NetworkEntry& e) { e.MTU = "9000"; }, false},
      {"accept-ra", [](NetworkEntry& e) { e.AcceptRA = "no"; }, false},
      {"optional", [](NetworkEntry& e) { e.Optional = true; }, false},
      {"route metric", [](NetworkEntry& e) { e.DHCP6RouteMetric = "10"; }, false},
      {"use-dns", [](NetworkEntry& e) { e.DHCP4UseDNS = "no"; }, false},
      {"dhcp identifier", [](NetworkEntry& e) { e.DHCPIdentifier = "mac"; }, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    NetworkEntry other = base;
    c.edit(other);
    EXPECT_EQ(sameInterface(base, other), c.same);
    // Asked both ways round, since a comparison that walked only one side's subnets could miss the
    // one dropped from the other.
    EXPECT_EQ(sameInterface(other, base), c.same);
  }
}

// Position counts at both levels: the order of the entries and the order of addresses inside one.
// Search is compared with letter case, so d1 and D1 differ, unlike the letters of a MAC address.
TEST(ChangeDetectionTest, SameNameservers) {
  using List = std::vector<NetworkEntry>;
  // Regrouped as a1 and then a2, a3, the addresses still join to a1, a2, a3, yet that must count
  // as a change, so comparing the joined lists would not do.
  const List base = {
      {.Type = "nameserver", .Address = {"a1", "a2"}, .Search = {"d1"}},
      {.Type = "nameserver", .Address = {"a3"}},
  };
  struct Case {
    const char* name;
    List other;
    bool same;
  };
  const Case kCases[] = {
      {"identical, other fields ignored",
       {{.Type = "x", .Name = "n", .Address = {"a1", "a2"}, .Search = {"d1"}},
        {.Type = "nameserver", .MACAddress = "m", .Address = {"a3"}}},
       true},
      {"entries reordered", {base[1], base[0]}, false},
      {"addresses reordered within an entry",
       {{.Type = "nameserver", .Address = {"a2", "a1"}, .Search = {"d1"}},
        base[1]},
       false},
      {"same addresses spread differently",
       {{.Type = "nameserver", .Address = {"a1"}, .Search = {"d1"}},
        {.Type = "nameserver", .Address = {"a2", "a3"}}},
       false},
      {"search changed",
       {{.Type = "nameserver", .Address = {"a1", "a2"}, .Search = {"D1"}},
        base[1]},
       false},
      {"one entry fewer", {base[0]}, false},
      {"none", {}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sameNameservers(base, c.other), c.same);
  }
  // Two empty lists are equal, while the case "none" above sets an empty list against two entries
  // and expects a difference.
  EXPECT_TRUE(sameNameservers({}, {}));
}

// Holds a plain scan with EqualFold against the expected name, then both findInterface overloads
// against that scan.
TEST(ChangeDetectionTest, FindInterface) {
  const std::vector<NetworkEntry> entries = {
      {.Type = "physical", .Name = "a", .MACAddress = "52:54:00:AB:CD:EF"},
      {.Type = "physical", .Name = "b", .MACAddress = "52:54:00:ab:cd:ef"},
      {.Type = "physical", .Name = "c", .MACAddress = "52:54:00:Ab:Cd:eF"},
      {.Type = "physical", .Name = "k", .MACAddress = "\xe2\x84\xaa"},  // Kelvin
      {.Type = "physical", .Name = "k2", .MACAddress = "k"},
      {.Type = "physical", .Name = "dotted", .MACAddress = "\xc4\xb0"},  // İ
      {.Type = "physical", .Name = "i", .MACAddress = "i"},
      {.Type = "physical", .Name = "bad", .MACAddress = "\xff"},
      {.Type = "physical", .Name = "empty"},
  };
  const InterfaceIndex index(entries);
  static const struct {
    const char* mac;
    const char* want;  // Name of the entry found; nullptr: none
  } kCases[] = {
      {"52:54:00:ab:CD:ef", "a"},  // the first of three wins
      {"52:54:00:AB:CD:EF", "a"},
      {"K", "k"},                  // simple case folding, first wins
      {"\xc5\xbf", nullptr},       // long s
      {"I", "dotted"},             // İ lower-cases to i, as I does
      {"\xc4\xb1", "i"},           // ı: not İ in either case, i upper-cased
      {"\xc4\xb0", "dotted"},
      {"\xff", "bad"},
      {"\xfe", nullptr},
      {"", "empty"},
      {"52:54:00:00:00:00", nullptr},
      {"52:54:00:ab:cd:e", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mac);
    // The rule itself: the first entry equal ignoring case.
    NetworkEntry first{};
    for (const NetworkEntry& e : entries) {
      if (platform::EqualFold(e.MACAddress, c.mac)) {
        first = e;
        break;
      }
    }
    // A miss leaves first with an empty Name, which is what a null want stands for. The entry
    // without a MAC address has the Name "empty", so finding it with the query "" cannot be
    // mistaken for a miss.
    EXPECT_EQ(first.Name, c.want == nullptr ? "" : c.want);
    // Whole entries are compared, so a miss must give an entry with all its fields empty.
    EXPECT_EQ(findInterface(entries, c.mac), first);
    EXPECT_EQ(findInterface(index, c.mac), first);
  }
}

}  // namespace
}  // namespace bootwright::backend::network
