// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/network/systemd.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "internal/platform/files.h"
#include "internal/platform/ip.h"
#include "internal/platform/lines.h"
#include "internal/platform/process.h"
#include "internal/platform/quote.h"
#include "internal/platform/unicode.h"

namespace bootwright::backend::network {

using cloudinit::NetworkConfig;
using cloudinit::NetworkEntry;
using cloudinit::Subnet;
using platform::Error;
using platform::Fail;
using platform::Quote;

namespace {

constexpr char kDefaultNetworkDir[] = "/etc/systemd/network";
constexpr char kDefaultResolvedConf[] = "/etc/systemd/resolved.conf";

}  // namespace

// A value written into a unit file or resolved.conf must stay on its own
// line: a line break or NUL would start a new line (or cut the file short),
// and a trailing backslash continues the line onto the next one.
Result<void> checkValue(std::string_view what, std::string_view value) {
  if (value.find_first_of(std::string_view("\n\r\0", 3)) !=
      std::string_view::npos) {
    return Fail("invalid " + std::string(what) + " " + Quote(value) +
                ": holds a line feed, carriage return or NUL byte");
  }
  if (value.ends_with('\\')) {
    return Fail("invalid " + std::string(what) + " " + Quote(value) +
                ": ends in a backslash");
  }
  return {};
}

// Everything of the entry that writeInterfaceFiles puts into a file or a
// file name.
Result<void> checkEntry(const NetworkEntry& entry) {
  // The MAC address becomes part of the file names: a "/" would reach
  // outside the unit directory, a NUL would cut the path short.
  if (entry.MACAddress.find_first_of(std::string_view("/\0", 2)) !=
      std::string::npos) {
    return Fail("invalid MAC address " + Quote(entry.MACAddress) +
                ": holds \"/\" or a NUL byte");
  }
  TRY(checkValue("MAC address", entry.MACAddress));
  // Both file names must fit in a directory entry (NAME_MAX, 255 bytes);
  // refused here, before the .link file, whose name is the shorter one.
  if (fileBaseName(entry.MACAddress).size() + std::string_view(".network").size() > 255) {
    return Fail("invalid MAC address " + Quote(entry.MACAddress) +
                ": too long for a file name");
  }
  TRY(checkValue("name", entry.Name));
  for (const Subnet& s : entry.Subnets) {
    if (!s.IsStatic()) continue;
    TRY(checkValue("address", s.Address));
    TRY(checkValue("gateway", s.Gateway));
  }
  return {};
}

Result<void> checkNameservers(const std::vector<NetworkEntry>& ns) {
  for (const NetworkEntry& e : ns) {
    for (const std::string& a : e.Address) {
      TRY(checkValue("name server address", a));
    }
    for (const std::string& d : e.Search) TRY(checkValue("search domain", d));
  }
  return {};
}

// ---- Unit files ----------------------------------------------------------

std::string fileBaseName(std::string_view mac) {
  std::string name = "70-cloud-init-";
  for (char c : platform::ToLower(mac)) {
    if (c != ':') name += c;
  }
  return name;
}

std::string linkFile(const NetworkEntry& entry) {
  return "[Match]\nMACAddress=" + entry.MACAddress +
         "\n\n[Link]\nName=" + entry.Name + "\n";
}

Result<std::string> networkFile(const NetworkEntry& entry) {
  bool dhcp4 = false;
  bool dhcp6 = false;
  std::vector<std::string> gateways;
  std::vector<std::string> addresses;
  for (const Subnet& s : entry.Subnets) {
    if (s.Type == "dhcp" || s.Type == "dhcp4") {
      dhcp4 = true;
    } else if (s.Type == "dhcp6") {
      dhcp6 = true;
    } else if (s.IsStatic()) {
      Result<std::int64_t> prefix = prefixLength(s);
      if (!prefix) {
        return Fail(Error::Wrap(
            "subnet " + platform::QuoteIfUnprintable(s.Address) + ": ",
            prefix.error()));
      }
      addresses.push_back(s.Address + "/" + std::to_string(*prefix));
      if (!s.Gateway.empty()) gateways.push_back(s.Gateway);
    }
  }

  std::string text =
      "[Match]\nMACAddress=" + entry.MACAddress + "\n\n[Network]\n";
  if (dhcp4 && dhcp6) {
    text += "DHCP=yes\n";
  } else if (dhcp4) {
    text += "DHCP=ipv4\n";
  } else if (dhcp6) {
    text += "DHCP=ipv6\n";
  }
  for (const std::string& g : gateways) text += "Gateway=" + g + "\n";
  for (const std::string& a : addresses) {
    text += "\n[Address]\nAddress=" + a + "\n";
  }
  return text;
}

Result<void> writeInterfaceFiles(const std::string& dir,
                                 const NetworkEntry& entry) {
  // The whole entry before any file: an entry that fails leaves no .link
  // file naming an interface whose .network file was never written.
  TRY(checkEntry(entry));
  const std::string text = TRY(networkFile(entry));
  TRY(platform::MkdirAll(dir, 0755));
  const std::string base = dir + "/" + fileBaseName(entry.MACAddress);
  if (!entry.Name.empty()) {
    TRY(platform::ReplaceFile(base + ".link", linkFile(entry), 0644));
  }
  TRY(platform::ReplaceFile(base + ".network", text, 0644));
  return {};
}

Result<std::int64_t> prefixLength(const Subnet& subnet) {
  const std::string& mask = subnet.Netmask;
  if (mask.empty()) return subnet.Type == "static6" ? 64 : 32;

  if (mask.find('.') == std::string::npos) {
    Result<std::int64_t> n = platform::ScanInt(mask);
    if (!n) return Fail("invalid netmask/prefix " + Quote(mask));
    return *n;
  }

  std::optional<platform::IPBytes> ip = platform::ParseIP(mask);
  if (!ip) return Fail("invalid netmask " + Quote(mask));
  std::optional<std::array<std::uint8_t, 4>> v4 = platform::To4(*ip);
  if (!v4) return Fail("invalid IPv4 netmask " + Quote(mask));

  const std::uint32_t bits = std::uint32_t{(*v4)[0]} << 24 |
                             std::uint32_t{(*v4)[1]} << 16 |
                             std::uint32_t{(*v4)[2]} << 8 | (*v4)[3];
  int ones = 0;
  while (ones < 32 && (bits & (std::uint32_t{1} << (31 - ones)))) ++ones;
  // A one bit after the leading run: not a contiguous mask.
  if (ones < 32 && (bits << ones) != 0) return 0;
  return ones;
}

// ---- Resolver configuration ----------------------------------------------

Result<void> writeResolvedConf(const std::string& path,
                               const std::vector<NetworkEntry>& ns) {
  TRY(checkNameservers(ns));
  std::vector<std::string> servers;
  std::vector<std::string> domains;
  for (const NetworkEntry& e : ns) {
    servers.insert(servers.end(), e.Address.begin(), e.Address.end());
    domains.insert(domains.end(), e.Search.begin(), e.Search.end());
  }

  std::vector<std::string> lines = TRY(readOrCreateResolvedConf(path));
  lines = setResolveDirective(std::move(lines), "DNS", platform::JoinWords(servers));
  lines = setResolveDirective(std::move(lines), "Domains", platform::JoinWords(domains));

  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return platform::ReplaceFile(path, text, 0644);
}

Result<std::vector<std::string>> readOrCreateResolvedConf(
    const std::string& path) {
  Result<std::string> content = platform::ReadFile(path);
  if (!content) {
    if (content.error().IsNotExist()) {
      return std::vector<std::string>{"[Resolve]"};
    }
    return Fail(content.error());
  }
  std::string_view text = *content;
  while (text.ends_with('\n')) text.remove_suffix(1);
  std::vector<std::string> lines;
  for (;;) {
    std::size_t nl = text.find('\n');
    lines.emplace_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::vector<std::string> setResolveDirective(std::vector<std::string> lines,
                                             std::string_view key,
                                             std::string_view value) {
  std::string line = std::string(key) + "=" + std::string(value);
  const std::string prefix = std::string(key) + "=";

  std::size_t head = 0;
  while (head < lines.size() &&
         platform::TrimSpace(lines[head]) != "[Resolve]") {
    ++head;
  }
  if (head == lines.size()) {
    lines.push_back("[Resolve]");
    lines.push_back(std::move(line));
    return lines;
  }

  std::size_t end = head + 1;
  while (end < lines.size() &&
         !platform::TrimSpace(lines[end]).starts_with('[')) {
    ++end;
  }

  for (std::size_t i = head + 1; i < end; ++i) {
    std::string_view t = platform::TrimSpace(lines[i]);
    if (t.starts_with('#')) t = platform::TrimSpace(t.substr(1));
    if (t.starts_with(prefix)) {
      lines[i] = std::move(line);
      return lines;
    }
  }
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(end),
               std::move(line));
  return lines;
}

// ---- The backend ---------------------------------------------------------

std::pair<std::string, std::string> systemdBackend::dirs() const {
  return {networkDir.empty() ? kDefaultNetworkDir : networkDir,
          resolvedConf.empty() ? kDefaultResolvedConf : resolvedConf};
}

Result<void> systemdBackend::Apply(const NetworkConfig* next,
                                   const NetworkConfig* prev) {
  if (next == nullptr) return {};
  const auto [dir, conf] = dirs();
  bool changed = false;

  std::vector<NetworkEntry> prev_physical;
  if (prev != nullptr) prev_physical = prev->Physical();
  std::vector<std::string> named;  // MAC addresses whose .link file was written
  const InterfaceIndex prev_index(prev_physical);
  for (const NetworkEntry& entry : next->Physical()) {
    if (prev != nullptr &&
        sameInterface(entry, findInterface(prev_index, entry.MACAddress))) {
      continue;
    }
    Result<void> written = writeInterfaceFiles(dir, entry);
    if (!written) {
      return Fail(Error::Wrap(
          "interface " + platform::QuoteIfUnprintable(entry.MACAddress) + ": ",
          written.error()));
    }
    changed = true;
    if (!entry.Name.empty()) named.push_back(entry.MACAddress);
  }
  if (!named.empty()) applyLinkFiles(named);

  const std::vector<NetworkEntry> ns = next->Nameservers();
  if (!ns.empty()) {
    std::vector<NetworkEntry> prev_ns;
    if (prev != nullptr) prev_ns = prev->Nameservers();
    if (!sameNameservers(ns, prev_ns)) {
      Result<void> written = writeResolvedConf(conf, ns);
      if (!written) return Fail(Error::Wrap("dns: ", written.error()));
      changed = true;
      restartResolved();
    }
  }

  if (Result<void> r = ensureNetworkdActive(); !r) {
    return Fail(Error::Wrap("systemd-networkd: ", r.error()));
  }
  if (changed) TRY(reloadNetworkd());
  return {};
}

InterfaceIndex::InterfaceIndex(const std::vector<NetworkEntry>& entries)
    : entries_(entries), next_(entries.size(), kNone) {
  byKey_.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto [it, fresh] =
        byKey_.try_emplace(platform::FoldKey(entries[i].MACAddress), Chain{i, i});
    if (!fresh) {
      next_[it->second.last] = i;
      it->second.last = i;
    }
  }
}

const NetworkEntry* InterfaceIndex::find(std::string_view mac) const {
  auto it = byKey_.find(platform::FoldKey(mac));
  if (it == byKey_.end()) return nullptr;
  // Entries sharing a key are nearly always equal ignoring case; the first
  // that is wins.
  for (std::size_t i = it->second.first; i != kNone; i = next_[i]) {
    if (platform::EqualFold(entries_[i].MACAddress, mac)) return &entries_[i];
  }
  return nullptr;
}

NetworkEntry findInterface(const InterfaceIndex& entries,
                           std::string_view mac) {
  const NetworkEntry* found = entries.find(mac);
  return found != nullptr ? *found : NetworkEntry{};
}

NetworkEntry findInterface(const std::vector<NetworkEntry>& entries,
                           std::string_view mac) {
  return findInterface(InterfaceIndex(entries), mac);
}

bool sameInterface(const NetworkEntry& a, const NetworkEntry& b) {
  if (a.Name != b.Name) return false;
  if (!platform::EqualFold(a.MACAddress, b.MACAddress)) return false;
  if (a.Subnets.size() != b.Subnets.size()) return false;
  for (std::size_t i = 0; i < a.Subnets.size(); ++i) {
    const Subnet& x = a.Subnets[i];
    const Subnet& y = b.Subnets[i];
    if (x.Type != y.Type || x.Address != y.Address || x.Netmask != y.Netmask ||
        x.Gateway != y.Gateway) {
      return false;
    }
  }
  return true;
}

bool sameNameservers(const std::vector<NetworkEntry>& a,
                     const std::vector<NetworkEntry>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].Address != b[i].Address || a[i].Search != b[i].Search) {
      return false;
    }
  }
  return true;
}

namespace {

// Runs a program whose output and result only inform: true on exit status 0.
bool succeeds(const std::string& name, std::vector<std::string> args) {
  platform::Command command;
  command.program = name;
  command.args = std::move(args);
  command.output = platform::Output::kDiscard;
  return !platform::RunCommand(command).error;
}

}  // namespace

std::string sysfsAddress(std::string_view mac) {
  std::string address = platform::ToLower(mac);
  std::replace(address.begin(), address.end(), '-', ':');
  return address;
}

void applyLinkFiles(const std::vector<std::string>& macs) {
  // udevd reads changed .link files only every few seconds on its own.
  succeeds("udevadm", {"control", "--reload"});
  for (const std::string& mac : macs) {
    succeeds("udevadm", {"trigger", "--action=add", "--subsystem-match=net",
                         "--attr-match=address=" + sysfsAddress(mac)});
  }
  // Not "trigger --settle": before systemd 253 it waits forever for an
  // event of the interface's old name once udevd has renamed it.
  succeeds("udevadm", {"settle", "--timeout=30"});
}

void restartResolved() {
  succeeds("systemctl", {"try-reload-or-restart", "--no-block",
                         "systemd-resolved.service"});
}

// Whether systemd-networkd is enabled. Enabling it again would be harmless
// but makes systemd reload its whole configuration, on every boot.
bool networkdEnabled() {
  platform::Command command;
  command.program = "systemctl";
  command.args = {"is-enabled", "systemd-networkd.service"};
  command.output = platform::Output::kQuiet;
  platform::Outcome outcome = platform::RunCommand(command);
  return !outcome.error && outcome.output == "enabled\n";
}

Result<void> ensureNetworkdActive() {
  if (networkdEnabled()) {
    return platform::RunQuiet(
        {.program = "systemctl",
         .args = {"start", "--no-block", "systemd-networkd.service"}});
  }
  return platform::RunQuiet(
      {.program = "systemctl",
       .args = {"enable", "--now", "--no-block", "systemd-networkd.service"}});
}

// Whether systemd-networkd runs now. The boot stage runs before it starts,
// and a daemon that starts reads the unit files by itself; asking it to
// reload then would go through D-Bus, which is not up that early, or would
// wait for the very start that waits for this pass.
bool networkdRunning() {
  return succeeds("systemctl", {"is-active", "--quiet", "systemd-networkd.service"});
}

Result<void> reloadNetworkd() {
  if (!networkdRunning()) return {};
  return platform::RunQuiet({.program = "networkctl", .args = {"reload"}});
}

}  // namespace bootwright::backend::network
