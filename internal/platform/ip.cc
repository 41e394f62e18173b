// SPDX-License-Identifier: Apache-2.0
#include "internal/platform/ip.h"

#include <limits>

#include "internal/platform/unicode.h"

namespace bootwright::platform {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly four decimal fields 0 to 255, no leading zeros, nothing else.
bool ParseIPv4(std::string_view s, std::uint8_t* out) {
  std::size_t i = 0;
  for (int field = 0; field < 4; ++field) {
    if (field > 0) {
      if (i >= s.size() || s[i] != '.') return false;
      ++i;
    }
    std::size_t start = i;
    int value = 0;
    while (i < s.size() && IsDigit(s[i])) {
      if (i - start == 3) return false;
      value = value * 10 + (s[i] - '0');
      ++i;
    }
    std::size_t digits = i - start;
    if (digits == 0 || value > 255) return false;
    if (digits > 1 && s[start] == '0') return false;
    out[field] = static_cast<std::uint8_t>(value);
  }
  return i == s.size();
}

// Colon-separated groups of one to four hex digits, at most one "::", and
// optionally a dotted quad in place of the last two groups.
bool ParseIPv6(std::string_view s, IPBytes& ip) {
  ip.fill(0);
  int ellipsis = -1;  // byte index where "::" stands
  int n = 0;          // bytes written
  std::size_t i = 0;
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    i = 2;
    if (i == s.size()) return true;
  }
  while (n < 16) {
    std::size_t start = i;
    unsigned value = 0;
    while (i < s.size() && HexValue(s[i]) >= 0) {
      if (i - start == 4) return false;
      value = value * 16 + static_cast<unsigned>(HexValue(s[i]));
      ++i;
    }
    if (i == start) return false;
    if (i < s.size() && s[i] == '.') {
      // A dotted quad ends the text and fills four bytes.
      if (ellipsis < 0 && n != 12) return false;
      if (n + 4 > 16) return false;
      if (!ParseIPv4(s.substr(start), &ip[n])) return false;
      n += 4;
      i = s.size();
      break;
    }
    ip[n] = static_cast<std::uint8_t>(value >> 8);
    ip[n + 1] = static_cast<std::uint8_t>(value);
    n += 2;
    if (i == s.size()) break;
    if (s[i] != ':' || i + 1 == s.size()) return false;
    ++i;
    if (s[i] == ':') {
      if (ellipsis >= 0) return false;
      ellipsis = n;
      ++i;
      if (i == s.size()) break;
    }
  }
  if (i != s.size()) return false;
  if (n < 16) {
    if (ellipsis < 0) return false;
    // Move what follows "::" to the end; zeros fill the gap.
    int tail = n - ellipsis;
    for (int k = tail - 1; k >= 0; --k) {
      ip[16 - tail + k] = ip[ellipsis + k];
      ip[ellipsis + k] = 0;
    }
  } else if (ellipsis >= 0) {
    return false;  // "::" must stand for at least one group of zeros
  }
  return true;
}

}  // namespace

std::optional<IPBytes> ParseIP(std::string_view text) {
  for (char c : text) {
    if (c == '.') {
      std::array<std::uint8_t, 4> v4;
      if (!ParseIPv4(text, v4.data())) return std::nullopt;
      IPBytes ip{};
      ip[10] = ip[11] = 0xFF;
      for (int k = 0; k < 4; ++k) ip[12 + k] = v4[k];
      return ip;
    }
    if (c == ':') {
      IPBytes ip;
      if (!ParseIPv6(text, ip)) return std::nullopt;
      return ip;
    }
    if (c == '%') return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::array<std::uint8_t, 4>> To4(const IPBytes& ip) {
  for (int k = 0; k < 10; ++k) {
    if (ip[k] != 0) return std::nullopt;
  }
  if (ip[10] != 0xFF || ip[11] != 0xFF) return std::nullopt;
  return std::array<std::uint8_t, 4>{ip[12], ip[13], ip[14], ip[15]};
}

Result<std::int64_t> ScanInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    DecodedRune r = DecodeRune(text.substr(i));
    if (!r.valid || r.rune == U'\n' || !IsSpace(r.rune)) break;
    i += r.size;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i >= text.size() || !IsDigit(text[i])) return Fail("expected integer");
  // Accumulate as a negative number so that the minimum fits.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  bool overflow = false;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    int d = text[i] - '0';
    if (value < (kMin + d) / 10) {
      overflow = true;
    } else {
      value = value * 10 - d;
    }
  }
  if (!overflow && !negative && value == kMin) overflow = true;
  if (overflow) return Fail("integer out of range");
  return negative ? value : -value;
}

}  // namespace bootwright::platform
