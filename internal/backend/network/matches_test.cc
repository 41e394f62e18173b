// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/network/matches.h"

#include <gtest/gtest.h>

namespace bootwright::backend::network {
namespace {

using cloudinit::NetworkEntry;
using Names = std::vector<std::string>;

// Asks about each entry of one shared list, with want in the same order. The names claimed exactly
// are bw0, bwlan (the new name of the MAC-matched entry) and eth1.
TEST(NotNamesTest, AGlobOrADriverLeavesExactNamesAlone) {
  const std::vector<NetworkEntry> physical = {
      {.Type = "physical", .MatchName = "bw0"},
      {.Type = "physical", .MatchName = "bw*"},
      {.Type = "physical", .MatchName = "*"},
      {.Type = "physical", .Name = "bwlan", .MACAddress = "52:54:00:00:00:01"},
      {.Type = "physical", .MatchName = "eth1"},
      {.Type = "physical", .MatchDriver = "virtio_net"},
      {.Type = "physical", .MatchName = "eth1", .MatchDriver = "e1000"},
      {.Type = "physical", .MatchName = "l?"},
  };
  // bw* matches bw0 and bwlan but not eth1, and of the names here l? fits only lo. The driver
  // alone gets all three claimed names but not lo, which is added for globs only.
  const Names want[] = {
      {},                                 // exact
      {"bw0", "bwlan"},                   // names it matches
      {"bw0", "bwlan", "eth1", "lo"},     // everything, and lo
      {},                                 // by MAC address
      {},                                 // exact
      {"bw0", "bwlan", "eth1"},           // a driver alone
      {},                                 // a name and a driver
      {"lo"},
  };
  for (std::size_t i = 0; i < physical.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(notNames(physical, physical[i]), want[i]);
  }
}

// Entries 0 and 3 share the file of eth0, so only 3 is written. Entries 1 and 2 share a MAC
// address, but writtenLater answers false for those before it compares file names.
TEST(WrittenLaterTest, OnlyTheLastEntryOfAFileByName) {
  const std::vector<NetworkEntry> physical = {
      {.Type = "physical", .MatchName = "eth0"},
      {.Type = "physical", .MACAddress = "52:54:00:00:00:01"},
      {.Type = "physical", .MACAddress = "52:54:00:00:00:01"},
      {.Type = "physical", .MatchName = "eth0"},
  };
  EXPECT_TRUE(writtenLater(physical, 0));
  EXPECT_FALSE(writtenLater(physical, 1));  // the old rule: each one written
  EXPECT_FALSE(writtenLater(physical, 2));
  EXPECT_FALSE(writtenLater(physical, 3));
}

// A .link needs both a MAC match and a Name: the second entry lacks the Name, the third the MAC
// match. The last is refused for its "/". In the sorted result 0 comes before a, so the second
// entry's file is first.
TEST(UnitFilesTest, TheFilesEachEntryGives) {
  EXPECT_EQ(unitFiles({{.Type = "physical", .Name = "lan0", .MACAddress = "52:54:00:AB:00:01"},
                       {.Type = "physical", .MACAddress = "52:54:00:00:00:02"},
                       {.Type = "physical", .Name = "x", .MatchName = "eth0"},
                       {.Type = "physical", .MatchName = "../x"}}),
            (Names{"70-cloud-init-525400000002.network", "70-cloud-init-525400ab0001.link",
                   "70-cloud-init-525400ab0001.network", "71-cloud-init-eth0.network"}));
}

}  // namespace
}  // namespace bootwright::backend::network
