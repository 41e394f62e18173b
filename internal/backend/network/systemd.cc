// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/network/systemd.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/backend/network/changes.h"
#include "internal/backend/network/matches.h"
#include "internal/backend/network/resolver.h"
#include "internal/backend/network/services.h"
#include "internal/backend/network/units.h"
#include "internal/platform/quote.h"

namespace bootwright::backend::network {

using cloudinit::NetworkConfig;
using cloudinit::NetworkEntry;
using platform::Error;
using platform::Fail;

namespace {

constexpr char kDefaultNetworkDir[] = "/etc/systemd/network";
constexpr char kDefaultResolvedConf[] = "/etc/systemd/resolved.conf";
constexpr char kDefaultNetClassDir[] = "/sys/class/net";
constexpr char kDefaultSystemUnitDir[] = "/etc/systemd/system";
constexpr char kDefaultRuntimeUnitDir[] = "/run/systemd/system";

}  // namespace

std::pair<std::string, std::string> systemdBackend::dirs() const {
  return {networkDir.empty() ? kDefaultNetworkDir : networkDir,
          resolvedConf.empty() ? kDefaultResolvedConf : resolvedConf};
}

Result<void> systemdBackend::Apply(const NetworkConfig* next,
                                   const NetworkConfig* prev) {
  if (next == nullptr) return {};
  const auto [dir, conf] = dirs();
  bool changed = false;

  // The previous entries as each kind is found again: those matched by MAC
  // address by it, ignoring case; those matched by name (or driver) by the
  // file they write, the last one of a file, whose content the file holds.
  const std::vector<NetworkEntry> physical = next->Physical();
  std::vector<NetworkEntry> prev_physical;
  if (prev != nullptr) prev_physical = prev->Physical();
  std::vector<NetworkEntry> prev_by_mac;
  std::unordered_map<std::string, std::size_t> prev_by_name;
  for (std::size_t i = 0; i < prev_physical.size(); ++i) {
    const NetworkEntry& e = prev_physical[i];
    if (matchedByMAC(e)) {
      prev_by_mac.push_back(e);
    } else {
      prev_by_name.insert_or_assign(unitBaseName(e), i);
    }
  }
  std::vector<LinkName> named;  // the .link files written
  const InterfaceIndex prev_index(prev_by_mac);
  // The unit files of every changed interface, then one sync of their
  // directory: each file's data is on the disk before its rename, the
  // renames once the batch is synced, all before the state records them.
  platform::ReplaceBatch units(machine.root);
  for (std::size_t i = 0; i < physical.size(); ++i) {
    const NetworkEntry& entry = physical[i];
    const bool by_name = !matchedByMAC(entry);
    // Of the entries that write one file by name, the last one's stays.
    if (writtenLater(physical, i)) continue;
    const std::vector<std::string> not_names = notNames(physical, entry);
    if (prev != nullptr) {
      NetworkEntry before;
      std::vector<std::string> before_not_names;
      if (!by_name) {
        before = findInterface(prev_index, entry.MACAddress);
      } else if (auto it = prev_by_name.find(unitBaseName(entry)); it != prev_by_name.end()) {
        before = prev_physical[it->second];
        before_not_names = notNames(prev_physical, prev_physical[it->second]);
      }
      if (sameInterface(entry, before) && not_names == before_not_names) continue;
    }
    Result<void> written = writeInterfaceFiles(machine.root, dir, entry, &units, not_names);
    if (!written) {
      const std::string& shown =
          !by_name ? entry.MACAddress
                   : (!entry.MatchName.empty() ? entry.MatchName : entry.MatchDriver);
      return Fail(Error::Wrap("interface " + platform::QuoteIfUnprintable(shown) + ": ",
                              written.error()));
    }
    changed = true;
    if (!by_name && !entry.Name.empty()) named.push_back({entry.MACAddress, entry.Name});
  }
  TRY(units.Sync());
  // The files of the previous pass that this document no longer gives,
  // which would otherwise stay in force.
  if (removesStaleFiles(*next, prev)) {
    Result<bool> removed = removeStale(machine.root, dir, unitFiles(prev_physical),
                                       unitFiles(physical));
    if (!removed) return Fail(Error::Wrap("removing unit files: ", removed.error()));
    if (*removed) changed = true;
  }
  // udevd renames while the pass goes on (on a first boot, while
  // systemd-networkd is enabled below); the pass waits for the
  // new names before it returns, on every path, and before networkctl
  // reload. systemd-networkd starts only after the boot stage.
  struct Renames {
    const platform::Machine& machine;
    std::vector<std::string> wait;
    void Await() { awaitRenames(machine, std::exchange(wait, {})); }
    ~Renames() { Await(); }
  } renames{machine, {}};
  if (!named.empty()) {
    renames.wait =
        applyLinkFiles(machine, netClassDir.empty() ? kDefaultNetClassDir : netClassDir, named);
  }

  const std::vector<NetworkEntry> ns = next->Nameservers();
  if (!ns.empty()) {
    std::vector<NetworkEntry> prev_ns;
    if (prev != nullptr) prev_ns = prev->Nameservers();
    if (!sameNameservers(ns, prev_ns)) {
      Result<void> written = writeResolvedConf(machine.root, conf, ns);
      if (!written) return Fail(Error::Wrap("dns: ", written.error()));
      changed = true;
      restartResolved(machine);
    }
  }

  // With nothing written, a systemd-networkd that the boot starts anyway
  // needs no call: this is what almost every boot finds.
  const NetworkdLinks links = networkdLinksAtBoot(
      machine, systemUnitDir.empty() ? kDefaultSystemUnitDir : systemUnitDir,
      runtimeUnitDir.empty() ? kDefaultRuntimeUnitDir : runtimeUnitDir);
  Result<void> active;
  if (changed || links != NetworkdLinks::kEnabled) active = ensureNetworkdActive(machine, links);
  // Asked while udevd renames (the wait ends when the last name is there,
  // whenever it starts); only the reload needs the new names.
  const bool reload = changed && active && networkdRunning(machine);
  renames.Await();
  if (!active) return Fail(Error::Wrap("systemd-networkd: ", active.error()));
  if (reload) TRY(reloadNetworkd(machine));
  return {};
}

}  // namespace bootwright::backend::network
