// SPDX-License-Identifier: Apache-2.0
#include "internal/platform/ip.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace bootwright::platform {
namespace {

// The 16 bytes as 32 hex digits, or "invalid".
std::string Hex(const std::optional<IPBytes>& ip) {
  if (!ip) return "invalid";
  std::string out;
  // Two hex digits and the null that snprintf adds.
  char buf[3];
  for (std::uint8_t b : *ip) {
    // The zero padding keeps every byte at two digits (10 gives "0a"), so positions in the text
    // map to byte positions.
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

TEST(ParseIPTest, DottedQuadsAndIPv6) {
  static const struct {
    std::string_view text;
    std::string_view want;
  } kCases[] = {
      {"255.255.255.0", "00000000000000000000ffffffffff00"},
      {"0.0.0.0", "00000000000000000000ffff00000000"},
      {"10.0.0.5", "00000000000000000000ffff0a000005"},
      {"255.255.255.00", "invalid"},
      {"01.2.3.4", "invalid"},
      {"1.2.3.4.5", "invalid"},
      {"1.2.3", "invalid"},
      {"1..2.3", "invalid"},
      {"1.2.3.", "invalid"},
      {"256.0.0.0", "invalid"},
      {"1000.0.0.0", "invalid"},
      {"1.2.3.-4", "invalid"},
      {"+1.2.3.4", "invalid"},
      {" 1.2.3.4", "invalid"},
      {"1.2.3.4 ", "invalid"},
      {"1.2.3.4\n", "invalid"},
      {"1.2.3.4x", "invalid"},
      {"", "invalid"},
      {"1234", "invalid"},
      {"::", "00000000000000000000000000000000"},
      {"::1", "00000000000000000000000000000001"},
      {"fd00::5", "fd000000000000000000000000000005"},
      {"ffff:ff00::", "ffffff00000000000000000000000000"},
      {"ABCD:ef::1", "abcd00ef000000000000000000000001"},
      {"1:2:3:4:5:6:7:8", "00010002000300040005000600070008"},
      {"1:2:3:4:5:6:7:8:9", "invalid"},
      {"1:2:3:4:5:6:7", "invalid"},
      {"1:2:3:4:5:6:7::8", "invalid"},
      {"1::2::3", "invalid"},
      {":::", "invalid"},
      {":1::", "invalid"},
      {"1:", "invalid"},
      {"12345::", "invalid"},
      {"0001::", "00010000000000000000000000000000"},
      {"fe80::1%eth0", "invalid"},
      {" ::1", "invalid"},
      {"::ffff:255.255.255.0", "00000000000000000000ffffffffff00"},
      {"::ffff:255.255.255.00", "invalid"},
      {"::1.2.3.4", "00000000000000000000000001020304"},
      {"1:2:3:4:5:6:1.2.3.4", "00010002000300040005000601020304"},
      {"1:2:3:4:5:1.2.3.4", "invalid"},
      {"1:2:3:4:5:6:7:1.2.3.4", "invalid"},
      {"::ffff:1.2.3.4:5", "invalid"},
      {"::ffff:1.2.3", "invalid"},
      {"1.2.3.4::", "invalid"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Hex(ParseIP(c.text)), c.want);
  }
}

TEST(ParseIPTest, To4) {
  static const struct {
    std::string_view text;
    std::optional<std::array<std::uint8_t, 4>> want;
  } kCases[] = {
      {"255.255.254.0", std::array<std::uint8_t, 4>{255, 255, 254, 0}},
      {"::ffff:128.0.0.0", std::array<std::uint8_t, 4>{128, 0, 0, 0}},
      {"::ffff:0:0", std::array<std::uint8_t, 4>{0, 0, 0, 0}},
      {"::1.2.3.4", std::nullopt},
      {"::fffe:1.2.3.4", std::nullopt},
      {"1::ffff:1.2.3.4", std::nullopt},
      {"ffff:ff00::", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    std::optional<IPBytes> ip = ParseIP(c.text);
    // Leaves the test before an empty optional would be dereferenced below.
    ASSERT_TRUE(ip);
    EXPECT_EQ(To4(*ip), c.want);
  }
}

TEST(ScanIntTest, ReadsLeadingSignedDecimal) {
  // Reading stops without error at the first character that is not a digit, so "0x18" gives 0 and
  // "1_000" gives 1. The last two cases are the ends of the range.
  static const struct {
    std::string_view text;
    std::int64_t want;
  } kCases[] = {
      {"24", 24},
      {"  24", 24},
      {"\t\r\v\f 24", 24},
      {"\xc2\xa0\xe3\x80\x80" "24", 24},  // no-break and ideographic space
      {"+24", 24},
      {"024", 24},
      {"000000000000000000000000024", 24},
      {"24abc", 24},
      {"24 25", 24},
      {"1_000", 1},
      {"0x18", 0},
      {"-1", -1},
      {"-0", 0},
      {"200", 200},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    Result<std::int64_t> got = ScanInt(c.text);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

// A line feed is the one white space that is not skipped: "\r\n24" passes the carriage return and
// fails at the line feed. After a sign a digit must follow at once.
TEST(ScanIntTest, Failures) {
  // "9223372036854775808" accumulates to exactly the minimum and is refused only for lack of a
  // minus sign; "-9223372036854775809" already fails at its last digit. In the final case the
  // overflow is reported although letters follow.
  static const struct {
    std::string_view text;
    std::string_view want;
  } kCases[] = {
      {"", "expected integer"},
      {"abc", "expected integer"},
      {"ffff:ff00::", "expected integer"},
      {"\n24", "expected integer"},
      {" \n24", "expected integer"},
      {"\r\n24", "expected integer"},
      {"\xa0" "24", "expected integer"},          // a lone byte, not UTF-8
      {"\xe2\x80\x8b" "24", "expected integer"},  // zero width space
      {"+", "expected integer"},
      {"-", "expected integer"},
      {"+-1", "expected integer"},
      {"- 1", "expected integer"},
      {"9223372036854775808", "integer out of range"},
      {"-9223372036854775809", "integer out of range"},
      {"99999999999999999999999abc", "integer out of range"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    Result<std::int64_t> got = ScanInt(c.text);
    // The value is streamed only when the assertion fails, which is when got holds one.
    ASSERT_FALSE(got) << *got;
    EXPECT_EQ(got.error().message(), c.want);
  }
}

}  // namespace
}  // namespace bootwright::platform
