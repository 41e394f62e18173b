// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/network/units.h"

#include <cstdint>
#include <vector>

#include "internal/backend/network/checks.h"
#include "internal/backend/network/prefix.h"
#include "internal/backend/network/units_internal.h"
#include "internal/platform/files.h"
#include "internal/platform/quote.h"
#include "internal/platform/unicode.h"

namespace bootwright::backend::network {

using cloudinit::NetworkEntry;
using cloudinit::Subnet;
using platform::Error;
using platform::Fail;

std::string fileBaseName(std::string_view mac) {
  std::string name = "70-cloud-init-";
  for (char c : platform::ToLower(mac)) {
    if (c != ':') name += c;
  }
  return name;
}

std::string unitBaseName(const NetworkEntry& entry) {
  if (entry.MatchName.empty()) return fileBaseName(entry.MACAddress);
  return "71-cloud-init-" + entry.MatchName;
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

  std::string text = entry.MatchName.empty()
                         ? "[Match]\nMACAddress=" + entry.MACAddress + "\n\n[Network]\n"
                         : "[Match]\nName=" + entry.MatchName + "\n\n[Network]\n";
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

Result<void> writeInterfaceFiles(const platform::Root& root, const std::string& dir,
                                 const NetworkEntry& entry,
                                 platform::ReplaceBatch* batch) {
  // The whole entry before any file: an entry that fails leaves no .link
  // file naming an interface whose .network file was never written.
  TRY(checkEntry(entry));
  const std::string text = TRY(networkFile(entry));
  TRY(platform::MkdirAll(root, dir, 0755, /*sync_parents=*/true));
  platform::ReplaceBatch own(root);
  platform::ReplaceBatch& files = batch != nullptr ? *batch : own;
  const std::string base = dir + "/" + unitBaseName(entry);
  if (entry.MatchName.empty() && !entry.Name.empty()) {
    TRY(files.Replace(base + ".link", linkFile(entry), 0644));
  }
  TRY(files.Replace(base + ".network", text, 0644));
  if (batch == nullptr) TRY(own.Sync());
  return {};
}

}  // namespace bootwright::backend::network
