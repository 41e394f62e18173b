// SPDX-License-Identifier: Apache-2.0
#include "internal/platform/lines.h"

#include <gtest/gtest.h>

namespace bootwright::platform {
namespace {

// Checks how ScanLines splits text and where its length limit lies, and how JoinWords places
// spaces. The first table covers contents that scan successfully; the second builds lines just
// below and at the limit and expects either the size of the last line or the error.
TEST(ScanLinesTest, SplitsAtLineFeeds) {
  static const struct {
    const char* name;
    std::string_view content;
    // {} and {""} are different results: empty content has no line, a lone line feed ends one
    // empty line.
    std::vector<std::string> want;
  } kCases[] = {
      {"empty", "", {}},
      {"lone line feed", "\n", {""}},
      {"lone carriage return", "\r", {""}},
      {"last line without line feed", "a\nb", {"a", "b"}},
      {"no empty line after final line feed", "a\n", {"a"}},
      {"blank lines kept", "\n a \n\n", {"", " a ", ""}},
      {"crlf", "a\r\nb\r\n", {"a", "b"}},
      {"carriage return at the very end", "a\r", {"a"}},
      {"only one carriage return dropped", "a\r\r\n", {"a\r"}},
      {"inner carriage return kept", "a\rb\n", {"a\rb"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Result<std::vector<std::string>> got = ScanLines(c.content);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ScanLinesTest, LineLengthLimit) {
  const std::string max(kMaxLineBytes - 1, 'x');  // 65535 bytes
  const std::string over(kMaxLineBytes, 'x');     // 65536 bytes
  // The names and sizes below spell the limit out as numbers, so changing the constant must stop
  // the build here.
  static_assert(kMaxLineBytes == 65536);
  // The carriage return counts before it is dropped: max + "\r\n" has 65536 bytes ahead of the
  // line feed and fails, though 65535 would remain. One byte less passes and yields 65534.
  const struct {
    const char* name;
    std::string content;
    // Zero can mark failure because no case here expects an empty last line.
    std::size_t want_last_size;  // 0: the scan fails
  } kCases[] = {
      {"65535 bytes and line feed", max + "\n", 65535},
      {"65535 bytes at the end", "a\n" + max, 65535},
      {"65534 bytes and crlf", max.substr(1) + "\r\n", 65534},
      {"65536 bytes and line feed", over + "\n", 0},
      {"65536 bytes at the end", over, 0},
      {"65535 bytes and crlf", max + "\r\n", 0},
      {"65535 bytes and carriage return at the end", max + "\r", 0},
      {"long line after short ones", "a\nb\n" + over + "\nc\n", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Result<std::vector<std::string>> got = ScanLines(c.content);
    if (c.want_last_size == 0) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), "line too long: 65536 bytes or more");
    } else {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->back(), std::string(c.want_last_size, 'x'));
    }
  }
}

TEST(JoinWordsTest, OneSpaceBetweenItems) {
  EXPECT_EQ(JoinWords({}), "");
  EXPECT_EQ(JoinWords({"a"}), "a");
  EXPECT_EQ(JoinWords({"192.0.2.1", "2001:db8::1"}), "192.0.2.1 2001:db8::1");
  // Empty items keep their place, so the count of spaces stays exact.
  EXPECT_EQ(JoinWords({"", "b", ""}), " b ");
}

}  // namespace
}  // namespace bootwright::platform
