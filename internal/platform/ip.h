// SPDX-License-Identifier: Apache-2.0
// Textual IP address parsing and integer scanning.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "internal/platform/error.h"

namespace bootwright::platform {

using IPBytes = std::array<std::uint8_t, 16>;

// Parses a dotted quad (exactly four decimal fields 0 to 255, each with at
// least one digit and no leading zero) or an IPv6 text ("::" compression and
// an optional trailing dotted quad, no zone). An IPv4 result is returned in
// its IPv4-mapped 16-byte form (::ffff:a.b.c.d). Anything else, blanks
// around the text included, gives nullopt.
std::optional<IPBytes> ParseIP(std::string_view text);

// The last four bytes when ip is IPv4-mapped (ten zero bytes, then two bytes
// of 255), otherwise nullopt.
std::optional<std::array<std::uint8_t, 4>> To4(const IPBytes& ip);

// Reads a signed decimal integer from the start of text: leading white space
// other than a line feed is skipped, then an optional "+" or "-", then one
// or more ASCII digits; reading stops at the first other character. Fails
// when no digit is read or the value is outside the signed 64-bit range.
Result<std::int64_t> ScanInt(std::string_view text);

}  // namespace bootwright::platform
