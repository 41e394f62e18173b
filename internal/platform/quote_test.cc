// SPDX-License-Identifier: Apache-2.0
#include "internal/platform/quote.h"

#include <gtest/gtest.h>

namespace bootwright::platform {
namespace {

TEST(QuoteTest, EscapesQuotesControlsAndUnprintableText) {
  static const struct {
    const char* name;
    std::string_view in;
    std::string_view want;
  } kCases[] = {
      {"empty", "", R"("")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"named controls", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"other controls", std::string_view("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"printable unicode kept", "h\xc3\xa9llo \xe4\xb8\x96 \xf0\x9f\x98\x80",
       "\"h\xc3\xa9llo \xe4\xb8\x96 \xf0\x9f\x98\x80\""},
      {"combining mark kept", "e\xcc\x81", "\"e\xcc\x81\""},
      {"valid replacement character kept", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      {"invalid byte", "a\xff" "b", R"("a\xffb")"},
      {"truncated sequence", "a\xc3", R"("a\xc3")"},
      {"overlong form", "\xc0\x80", R"("\xc0\x80")"},
      {"surrogate", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"latin-1 control", "\xc2\x85", R"("\u0085")"},
      {"no-break space", "\xc2\xa0", R"("\u00a0")"},
      {"format characters", "\xe2\x80\x8b\xef\xbb\xbf", R"("\u200b\ufeff")"},
      {"line separator", "\xe2\x80\xa8", R"("\u2028")"},
      {"private use", "\xee\x80\x80", R"("\ue000")"},
      {"astral format character", "\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"unassigned", "\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

TEST(QuoteTest, QuoteIfUnprintableLeavesPlainTextAlone) {
  static const struct {
    const char* name;
    std::string_view in;
    std::string_view want;
  } kCases[] = {
      {"empty", "", ""},
      {"MAC address", "52:54:00:AB:CD:EF", "52:54:00:AB:CD:EF"},
      {"quote, backslash and blanks stay plain", R"(a "b" \c d)", R"(a "b" \c d)"},
      {"printable unicode", "h\xc3\xa9llo \xe4\xb8\x96", "h\xc3\xa9llo \xe4\xb8\x96"},
      {"line feed", "52:54\nsshd[1]: Accepted", R"("52:54\nsshd[1]: Accepted")"},
      {"escape sequence", "a\x1b[2Kb", R"("a\x1b[2Kb")"},
      {"NUL", std::string_view("a\0b", 3), R"("a\x00b")"},
      {"invalid byte", "a\x9b" "b", R"("a\x9bb")"},
      {"latin-1 control", "\xc2\x9b", R"("\u009b")"},
      {"right-to-left override", "a\xe2\x80\xae" "b", R"("a\u202eb")"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QuoteIfUnprintable(c.in), c.want);
  }
}

}  // namespace
}  // namespace bootwright::platform
