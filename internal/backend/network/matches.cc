// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/network/matches.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "internal/backend/network/checks.h"
#include "internal/backend/network/units.h"
#include "internal/cloudinit/interface_name.h"

namespace bootwright::backend::network {

using cloudinit::NetworkConfig;
using cloudinit::NetworkEntry;

namespace {

// The exact name an entry claims: a name matched by that is no glob, or a
// MAC-matched entry's new name.
std::string exactName(const NetworkEntry& e) {
  // Name may be empty here, and the empty result then means that the entry claims no exact name.
  if (matchedByMAC(e)) return e.Name;
  if (e.MatchDriver.empty() && !cloudinit::isInterfaceGlob(e.MatchName)) return e.MatchName;
  return {};
}

void sortUnique(std::vector<std::string>* v) {
  // unique drops only neighbouring duplicates, so the sort has to come first.
  std::sort(v->begin(), v->end());
  v->erase(std::unique(v->begin(), v->end()), v->end());
}

}  // namespace

std::vector<std::string> notNames(const std::vector<NetworkEntry>& physical,
                                  const NetworkEntry& entry) {
  std::vector<std::string> out;
  if (matchedByMAC(entry)) return out;
  const bool glob = cloudinit::isInterfaceGlob(entry.MatchName);
  // Past this point the entry has either a glob or no name at all, which leaves the driver alone
  // to match.
  if (!glob && !entry.MatchName.empty()) return out;  // an exact name
  for (const NetworkEntry& e : physical) {
    if (&e == &entry) continue;
    const std::string name = exactName(e);
    if (name.empty() || name == entry.MatchName) continue;
    // A driver says nothing of names, so without a glob each claimed name is taken.
    if (!glob || cloudinit::globMatches(entry.MatchName, name)) out.push_back(name);
  }
  if (glob && cloudinit::globMatches(entry.MatchName, "lo")) out.push_back("lo");
  sortUnique(&out);
  return out;
}

bool writtenLater(const std::vector<NetworkEntry>& physical, std::size_t index) {
  const NetworkEntry& e = physical[index];
  if (matchedByMAC(e)) return false;
  const std::string base = unitBaseName(e);
  // Starts after index, so the last entry of a file finds no other and is the one written. Base
  // names are compared because they decide the file.
  for (std::size_t j = index + 1; j < physical.size(); ++j) {
    if (!matchedByMAC(physical[j]) && unitBaseName(physical[j]) == base) return true;
  }
  return false;
}

std::vector<std::string> unitFiles(const std::vector<NetworkEntry>& physical) {
  std::vector<std::string> out;
  for (const NetworkEntry& e : physical) {
    // checkEntry refuses a "/" in the MAC address or the matched name, so such an entry gives no
    // name that removeStale could join to its directory.
    if (!checkEntry(e)) continue;
    const std::string base = unitBaseName(e);
    out.push_back(base + ".network");
    if (matchedByMAC(e) && !e.Name.empty()) out.push_back(base + ".link");
  }
  // removeStale looks names up in after by binary search, which needs this order.
  sortUnique(&out);
  return out;
}

bool removesStaleFiles(const NetworkConfig& next, const NetworkConfig* prev) {
  auto ours = [](const NetworkConfig& n) {
    if (n.Version == 2) return true;
    for (const NetworkEntry& e : n.Config) {
      if (e.Type == "physical" && !matchedByMAC(e)) return true;
    }
    return false;
  };
  // One document is enough: after a change from version 2 to version 1, prev alone still calls for
  // the removal.
  return prev != nullptr && (ours(next) || ours(*prev));
}

Result<bool> removeStale(const platform::Root& root, const std::string& dir,
                         const std::vector<std::string>& before,
                         const std::vector<std::string>& after) {
  bool removed = false;
  for (const std::string& name : before) {
    if (std::binary_search(after.begin(), after.end(), name)) continue;
    const std::string path = dir + "/" + name;
    platform::Root::Entry at;
    if (root.Locate(path, &at) != 0) {
      if (errno == ENOENT) continue;
      return platform::Fail("remove " + root.Show(path) + ": " + std::strerror(errno));
    }
    // With flags 0 this removes a file or a symbolic link itself, not the link's target, and fails
    // on a directory.
    if (unlinkat(at.at, at.name.c_str(), 0) != 0) {
      // The file may vanish between Locate and the unlink; that counts as gone, not as a failure.
      if (errno == ENOENT) continue;
      return platform::Fail("remove " + root.Show(path) + ": " + std::strerror(errno));
    }
    removed = true;
  }
  return removed;
}

}  // namespace bootwright::backend::network
