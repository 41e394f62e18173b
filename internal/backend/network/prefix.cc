// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/network/prefix.h"

#include <array>
#include <optional>
#include <string>

#include "internal/platform/ip.h"
#include "internal/platform/quote.h"

namespace bootwright::backend::network {

using platform::Fail;
using platform::Quote;
using platform::Result;

// Turns a subnet's netmask text into a prefix length. Empty text gives a default by type, text
// without a dot is read as a number, and dotted text must be an IPv4 mask, whose leading one bits
// are counted.
Result<std::int64_t> prefixLength(const cloudinit::Subnet& subnet) {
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

}  // namespace bootwright::backend::network
