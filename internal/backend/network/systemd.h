// SPDX-License-Identifier: Apache-2.0
// The systemd kind of the network family: systemd-networkd unit files for
// the physical interfaces, the [Resolve] section of systemd-resolved's
// configuration, and enabling and reloading systemd-networkd.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/backend/network/network.h"
#include "internal/backend/network/prefix.h"
#include "internal/cloudinit/network.h"
#include "internal/platform/error.h"

namespace bootwright::backend::network {

// ---- Unit files ----------------------------------------------------------

// "70-cloud-init-" followed by the MAC address lower-cased, colons removed.
std::string fileBaseName(std::string_view mac);

// The .link file: gives the interface with the entry's MAC address its name.
std::string linkFile(const cloudinit::NetworkEntry& entry);

// The .network file: DHCP flags, gateways and static addresses. Fails with
// "subnet %s: %w" when a static subnet's prefix length cannot be determined.
Result<std::string> networkFile(const cloudinit::NetworkEntry& entry);

// Writes the entry's .link file (only when it has a name) and .network file
// into dir, creating dir when missing; each file is replaced whole (see
// platform::ReplaceFile). The whole entry is checked first: values that
// would change a file's structure (line breaks, NUL bytes, a trailing
// backslash), MAC addresses that would leave dir and subnets without a
// prefix length are rejected before anything is written.
Result<void> writeInterfaceFiles(const std::string& dir,
                                 const cloudinit::NetworkEntry& entry);

// The safety checks writeInterfaceFiles and writeResolvedConf make before
// anything is written: a value with a line break, NUL byte or trailing
// backslash ("invalid WHAT %q: ..."), a MAC address with "/" or NUL.
Result<void> checkValue(std::string_view what, std::string_view value);
Result<void> checkEntry(const cloudinit::NetworkEntry& entry);
Result<void> checkNameservers(const std::vector<cloudinit::NetworkEntry>& ns);

// ---- Resolver configuration ----------------------------------------------

// Sets DNS and Domains in the [Resolve] section of the file at path from the
// name server entries, keeping every other line.
Result<void> writeResolvedConf(const std::string& path,
                               const std::vector<cloudinit::NetworkEntry>& ns);

// The file's lines without the line feeds at its end; a missing file reads
// as the single line "[Resolve]".
Result<std::vector<std::string>> readOrCreateResolvedConf(
    const std::string& path);

// Replaces the first (possibly commented-out) line for key in the [Resolve]
// section by "key=value", or inserts it at the section's end, adding the
// section when there is none.
std::vector<std::string> setResolveDirective(std::vector<std::string> lines,
                                             std::string_view key,
                                             std::string_view value);

// ---- The backend ---------------------------------------------------------

class systemdBackend final : public Backend {
 public:
  systemdBackend() = default;
  systemdBackend(std::string network_dir, std::string resolved_conf)
      : networkDir(std::move(network_dir)),
        resolvedConf(std::move(resolved_conf)) {}

  Result<void> Apply(const cloudinit::NetworkConfig* next,
                     const cloudinit::NetworkConfig* prev) override;

  // The unit directory and the resolver configuration path, defaults
  // applied.
  std::pair<std::string, std::string> dirs() const;

  // Empty stands for "/etc/systemd/network".
  std::string networkDir;
  // Empty stands for "/etc/systemd/resolved.conf".
  std::string resolvedConf;
};

// Entries by MAC address, compared case-insensitively, built once so that
// a lookup takes constant time rather than a scan of all entries: find gives
// the first entry whose MACAddress equals mac case-insensitively, or
// nullptr. Holds pointers into entries, which must outlive it.
class InterfaceIndex {
 public:
  explicit InterfaceIndex(const std::vector<cloudinit::NetworkEntry>& entries);
  const cloudinit::NetworkEntry* find(std::string_view mac) const;

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  struct Chain {
    std::size_t first;
    std::size_t last;
  };
  const std::vector<cloudinit::NetworkEntry>& entries_;
  // By platform::FoldKey: the entries with that key, in their order, chained
  // through next_.
  std::unordered_map<std::string, Chain> byKey_;
  std::vector<std::size_t> next_;
};

// The first entry whose MACAddress equals mac case-insensitively, or an
// entry whose fields are all empty.
cloudinit::NetworkEntry findInterface(const InterfaceIndex& entries,
                                      std::string_view mac);
cloudinit::NetworkEntry findInterface(
    const std::vector<cloudinit::NetworkEntry>& entries, std::string_view mac);

// Same Name, MAC address equal ignoring case, subnets equal field by field.
bool sameInterface(const cloudinit::NetworkEntry& a,
                   const cloudinit::NetworkEntry& b);

// Same number of entries, and at each position equal Address and Search.
bool sameNameservers(const std::vector<cloudinit::NetworkEntry>& a,
                     const std::vector<cloudinit::NetworkEntry>& b);


// systemctl start --no-block systemd-networkd.service when it is enabled
// already ("systemctl is-enabled" prints "enabled"), else systemctl enable
// --now --no-block systemd-networkd.service.
Result<void> ensureNetworkdActive();
// Has udevd apply the .link files just written to the interfaces with these
// MAC addresses: reloads its configuration, replays their "add" events (at
// boot the interfaces were named before the files existed; an interface
// that is up keeps its name) and waits, at most 30 s, for udevd to be done.
// Best effort: failures are ignored.
void applyLinkFiles(const std::vector<std::string>& macs);
// The MAC address as the kernel shows it: lower case, "-" read as ":".
std::string sysfsAddress(std::string_view mac);
// Has systemd-resolved read the configuration just written, when it runs
// already (systemctl try-reload-or-restart --no-block); one that starts
// later reads it itself. Best effort: failures are ignored.
void restartResolved();

// networkctl reload, when systemd-networkd runs (systemctl is-active); a
// daemon that is not running yet reads the files when it starts.
Result<void> reloadNetworkd();

}  // namespace bootwright::backend::network
