// SPDX-License-Identifier: Apache-2.0
// prefixLength: a dotted netmask is accepted exactly when inet_pton reads it
// (as IPv4, or as IPv6 in the IPv4-mapped form), and then gives the length
// of its leading run of one bits, or 0 when the mask is not contiguous.
#include <arpa/inet.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz.h"
#include "internal/backend/network/prefix.h"

namespace network = bootwright::backend::network;

namespace {

// The prefix length inet_pton's reading stands for; -1 when it is not an
// IPv4 mask at all.
std::int64_t Expected(const std::string& mask) {
  std::uint8_t v4[4];
  if (inet_pton(AF_INET, mask.c_str(), v4) != 1) {
    std::uint8_t v6[16];
    static const std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (inet_pton(AF_INET6, mask.c_str(), v6) != 1 ||
        std::memcmp(v6, kMapped, sizeof kMapped) != 0) {
      return -1;
    }
    std::memcpy(v4, v6 + 12, 4);
  }
  std::uint32_t bits = std::uint32_t{v4[0]} << 24 | std::uint32_t{v4[1]} << 16 |
                       std::uint32_t{v4[2]} << 8 | v4[3];
  int ones = std::countl_one(bits);
  int zeros = std::countr_zero(bits);
  return ones + zeros == 32 || bits == 0 ? ones : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  bootwright::cloudinit::Subnet s;
  s.Type = data[0] & 1 ? "static6" : "static";
  s.Netmask.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto got = network::prefixLength(s);
  if (s.Netmask.empty()) {
    FUZZ_CHECK(got && *got == (data[0] & 1 ? 64 : 32), "empty netmask");
    return 0;
  }
  if (s.Netmask.find('.') == std::string::npos) {
    // A prefix length written out: something that holds a digit.
    FUZZ_CHECK(!got || s.Netmask.find_first_of("0123456789") != std::string::npos,
               s.Netmask);
    return 0;
  }
  // inet_pton stops at a NUL; the text as a whole must not.
  std::int64_t want = s.Netmask.find('\0') == std::string::npos
                          ? Expected(s.Netmask)
                          : -1;
  if (want < 0) {
    FUZZ_CHECK(!got, s.Netmask + " gave " + std::to_string(*got));
  } else {
    FUZZ_CHECK(got && *got == want,
               s.Netmask + " gave " +
                   (got ? std::to_string(*got) : got.error().message()) +
                   ", inet_pton " + std::to_string(want));
  }
  return 0;
}
