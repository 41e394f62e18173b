// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/network/checks.h"

#include <string>

#include "internal/backend/network/units.h"
#include "internal/platform/quote.h"

namespace bootwright::backend::network {

using cloudinit::NetworkEntry;
using cloudinit::Subnet;
using platform::Fail;
using platform::Quote;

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
  // A name matched by is the other file name's part.
  if (entry.MatchName.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
    return Fail("invalid interface name " + Quote(entry.MatchName) +
                ": holds \"/\" or a NUL byte");
  }
  TRY(checkValue("interface name", entry.MatchName));
  if (entry.MatchDriver.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
    return Fail("invalid driver " + Quote(entry.MatchDriver) + ": holds \"/\" or a NUL byte");
  }
  TRY(checkValue("driver", entry.MatchDriver));
  for (const std::string* v : {&entry.MTU, &entry.AcceptRA, &entry.DHCP4RouteMetric,
                               &entry.DHCP4UseDNS, &entry.DHCP6RouteMetric, &entry.DHCP6UseDNS,
                               &entry.DHCPIdentifier}) {
    TRY(checkValue("value", *v));
  }
  if (unitBaseName(entry).size() + std::string_view(".network").size() > 255) {
    return Fail("invalid interface name " + Quote(entry.MatchName) +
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

}  // namespace bootwright::backend::network
