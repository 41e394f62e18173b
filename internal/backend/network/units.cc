// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/network/units.h"

#include <cstdint>
#include <vector>

#include "internal/backend/network/checks.h"
#include "internal/backend/network/prefix.h"
#include "internal/backend/network/units_internal.h"
#include "internal/platform/dirs.h"
#include "internal/platform/quote.h"
#include "internal/platform/replace.h"
#include "internal/platform/root.h"
#include "internal/platform/unicode.h"

namespace bootwright::backend::network {

using cloudinit::NetworkEntry;
using cloudinit::Subnet;
using platform::Error;
using platform::Fail;

std::string fileBaseName(std::string_view mac) {
  std::string name = "70-cloud-init-";
  for (char c : platform::ToLower(mac)) {
    // Colons alone are dropped: 52:54:00:AB:CD:EF gives 525400abcdef, while an address written
    // with dashes keeps them and an empty one leaves the bare prefix.
    if (c != ':') name += c;
  }
  return name;
}

std::string unitBaseName(const NetworkEntry& entry) {
  if (entry.MatchName.empty() && entry.MatchDriver.empty()) {
    return fileBaseName(entry.MACAddress);
  }
  std::string base = "71-cloud-init-" + entry.MatchName;
  // "%" is in no interface name: a name and a driver never give the base
  // name of a name alone.
  if (!entry.MatchDriver.empty()) base += "%" + entry.MatchDriver;
  return base;
}

bool matchedByMAC(const NetworkEntry& entry) {
  return entry.MatchName.empty() && entry.MatchDriver.empty();
}

std::string linkFile(const NetworkEntry& entry) {
  // Name and address go in unescaped, so a line feed in either would start a new line of the unit;
  // writeInterfaceFiles runs checkEntry before calling this.
  return "[Match]\nMACAddress=" + entry.MACAddress +
         "\n\n[Link]\nName=" + entry.Name + "\n";
}

namespace {

// What seeds add to an interface beyond name, MAC and subnets, each only when
// given, so that an entry without them gives the file it always gave.
std::string linkSection(const NetworkEntry& entry) {
  std::string text;
  if (!entry.MTU.empty()) text += "MTUBytes=" + entry.MTU + "\n";
  if (entry.Optional) text += "RequiredForOnline=no\n";
  return text.empty() ? text : "\n[Link]\n" + text;
}

std::string dhcpSections(const NetworkEntry& entry) {
  std::string v4, v6;
  if (entry.DHCPIdentifier == "mac") v4 += "ClientIdentifier=mac\n";
  if (!entry.DHCP4RouteMetric.empty()) v4 += "RouteMetric=" + entry.DHCP4RouteMetric + "\n";
  if (!entry.DHCP4UseDNS.empty()) v4 += "UseDNS=" + entry.DHCP4UseDNS + "\n";
  if (!entry.DHCP6RouteMetric.empty()) v6 += "RouteMetric=" + entry.DHCP6RouteMetric + "\n";
  if (!entry.DHCP6UseDNS.empty()) v6 += "UseDNS=" + entry.DHCP6UseDNS + "\n";
  std::string text;
  if (!v4.empty()) text += "\n[DHCPv4]\n" + v4;
  if (!v6.empty()) text += "\n[DHCPv6]\n" + v6;
  return text;
}

}  // namespace

Result<std::string> networkFile(const NetworkEntry& entry,
                                const std::vector<std::string>& not_names) {
  bool dhcp4 = false;
  bool dhcp6 = false;
  bool slaac = false;
  std::vector<std::string> gateways;
  std::vector<std::string> addresses;
  for (const Subnet& s : entry.Subnets) {
    if (s.Type == "dhcp" || s.Type == "dhcp4") {
      dhcp4 = true;
    } else if (s.Type == "dhcp6") {
      dhcp6 = true;
    } else if (s.Type == "ipv6_slaac") {
      slaac = true;
    } else if (s.IsStatic()) {
      // A prefix in the address and a netmask beside it: which one the
      // writer meant is not known.
      if (s.Address.find('/') != std::string::npos && !s.Netmask.empty()) {
        return Fail("subnet " + platform::QuoteIfUnprintable(s.Address) +
                    ": the address has a prefix, and netmask " + platform::Quote(s.Netmask) +
                    " gives another; give the prefix in one place");
      }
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

  std::string text = "[Match]\n";
  if (matchedByMAC(entry)) {
    text += "MACAddress=" + entry.MACAddress + "\n";
  } else {
    if (!entry.MatchName.empty()) text += "Name=" + entry.MatchName + "\n";
    // The interfaces other entries name exactly, which this one, a glob or
    // a driver, must not take: networkd uses the first file that matches,
    // in the order of the names.
    if (!not_names.empty()) {
      text += "Name=!";
      for (std::size_t i = 0; i < not_names.size(); ++i) {
        text += (i == 0 ? "" : " ") + not_names[i];
      }
      text += "\n";
    }
    if (!entry.MatchDriver.empty()) text += "Driver=" + entry.MatchDriver + "\n";
  }
  text += linkSection(entry) + "\n[Network]\n";
  if (dhcp4 && dhcp6) {
    text += "DHCP=yes\n";
  } else if (dhcp4) {
    text += "DHCP=ipv4\n";
  } else if (dhcp6) {
    text += "DHCP=ipv6\n";
  }
  if (!entry.AcceptRA.empty()) {
    text += "IPv6AcceptRA=" + entry.AcceptRA + "\n";
  } else if (slaac) {
    text += "IPv6AcceptRA=yes\n";
  }
  for (const std::string& g : gateways) text += "Gateway=" + g + "\n";
  for (const std::string& a : addresses) {
    text += "\n[Address]\nAddress=" + a + "\n";
  }
  return text + dhcpSections(entry);
}

Result<void> writeInterfaceFiles(const platform::Root& root, const std::string& dir,
                                 const NetworkEntry& entry,
                                 platform::ReplaceBatch* batch,
                                 const std::vector<std::string>& not_names) {
  // The whole entry before any file: an entry that fails leaves no .link
  // file naming an interface whose .network file was never written.
  TRY(checkEntry(entry));
  const std::string text = TRY(networkFile(entry, not_names));
  TRY(platform::MkdirAll({root, dir}, 0755, /*sync_parents=*/true));
  platform::ReplaceBatch own(root);
  platform::ReplaceBatch& files = batch != nullptr ? *batch : own;
  const std::string base = dir + "/" + unitBaseName(entry);
  if (matchedByMAC(entry) && !entry.Name.empty()) {
    TRY(files.Replace(base + ".link", linkFile(entry), 0644));
  }
  TRY(files.Replace(base + ".network", text, 0644));
  if (batch == nullptr) TRY(own.Sync());
  return {};
}

}  // namespace bootwright::backend::network
