// SPDX-License-Identifier: Apache-2.0
#include "internal/platform/quote.h"

#include <gtest/gtest.h>

namespace bootwright::platform {
namespace {

// Checks the three quoting functions against tables of named inputs and exact expected outputs,
// with SCOPED_TRACE naming the row that fails. The tables cover ASCII, valid multi-byte
// characters, malformed UTF-8 and characters that are valid but do not print. The last test also
// runs Printable over generated inputs, so its guarantee does not rest on chosen examples alone.
TEST(QuoteTest, EscapesQuotesControlsAndUnprintableText) {
  // Inputs with a NUL give string_view an explicit length, because construction from a plain
  // literal would stop at the NUL. Literals such as "a\xff" "b" are split because a hex escape
  // takes in every hex digit that follows, so the b would become part of it. Malformed sequences
  // expect one \x escape per byte: the surrogate row gives three.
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

// Rows that print must come back without added quotes, even when they contain quotes or
// backslashes. A single unprintable character switches the whole value to the quoted form, as in
// the line feed row.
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

// What a terminal is given: nothing that steers it, in any byte of any
// text; what prints stays as it is, a quoted text too.
TEST(QuoteTest, PrintableLeavesNothingThatSteersATerminal) {
  static const struct {
    const char* name;
    std::string_view in;
    std::string_view want;
  } kCases[] = {
      {"plain", R"(user-data:3: error: "a\b" is "x")", R"(user-data:3: error: "a\b" is "x")"},
      {"forged line", "x\n0 errors, 0 warnings", R"(x\n0 errors, 0 warnings)"},
      {"concealed text", "\x1b[8mhidden", R"(\x1b[8mhidden)"},
      {"carriage return", "ok\rbad", R"(ok\rbad)"},
      {"NUL and DEL", std::string_view("a\0b\x7f", 4), R"(a\x00b\x7f)"},
      {"raw CSI byte", "\x9b" "31m", R"(\x9b31m)"},
      {"C1 CSI", "\xc2\x9b" "31m", R"(\u009b31m)"},
      {"next line", "a\xc2\x85" "b", R"(a\u0085b)"},
      {"line separator", "a\xe2\x80\xa8" "b", R"(a\u2028b)"},
      {"right-to-left override", "a\xe2\x80\xae" "b", R"(a\u202eb)"},
      {"printable unicode", "h\xc3\xa9llo", "h\xc3\xa9llo"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Printable(c.in), c.want);
    // A second pass must change nothing: the escapes are printable ASCII, and Printable leaves
    // their backslashes alone.
    EXPECT_EQ(Printable(Printable(c.in)), c.want);
  }
  // Every byte, alone and after a lead byte: only printable ASCII and
  // whole printable characters come out.
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    // After \xc2, the bytes 0x80 to 0xbf complete a valid character, which includes the controls
    // U+0080 to U+009F; any other byte leaves \xc2 invalid on its own.
    for (std::string in : {std::string(1, static_cast<char>(b)),
                           std::string("\xc2") + static_cast<char>(b)}) {
      const std::string out = Printable(in);
      // The loop variable is unsigned because, where char is signed, bytes from 0x80 up would be
      // negative and fail the lower bound.
      for (unsigned char o : out) EXPECT_TRUE(o >= 0x20 && o != 0x7f) << out;
      // The byte check alone would accept \xc2\x9b, as both bytes are above 0x7f; this one decodes
      // the output and so catches an unprintable multi-byte character.
      EXPECT_EQ(QuoteIfUnprintable(out), out);
    }
  }
}

}  // namespace
}  // namespace bootwright::platform
