// SPDX-License-Identifier: Apache-2.0
#include "internal/platform/unicode.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <map>
#include <set>
#include <vector>

namespace bootwright::platform {
namespace {

// Checks the helpers of unicode.h first with tables of inputs and wanted results, then with a
// sweep over the code points of Unicode. The table tests label each row with SCOPED_TRACE and use
// EXPECT, so a failing row is identified and the later rows still run. The sweep takes case
// mappings from utf8proc, turns characters into UTF-8 through Encode, and checks that EqualFold
// and FoldKey agree. Several tables hold bytes that are not valid UTF-8, which must come through
// unchanged.
TEST(UnicodeTest, IsSpace) {
  static const struct {
    char32_t c;
    bool want;
  } kCases[] = {
      {U' ', true},     {U'\t', true},   {U'\n', true},   {U'\v', true},
      {U'\f', true},    {U'\r', true},   {0x85, true},    {0xA0, true},
      {0x1680, true},   {0x2000, true},  {0x200A, true},  {0x2028, true},
      {0x2029, true},   {0x202F, true},  {0x205F, true},  {0x3000, true},
      {U'x', false},    {0x00, false},   {0x1C, false},   {0x200B, false},
      {0xFEFF, false},  {0x180E, false}, {0xFFFD, false}, {0x110000, false},
  };
  for (const auto& c : kCases) {
    // The cast makes the trace show the code point as a number, such as 133 for 0x85.
    SCOPED_TRACE(static_cast<unsigned>(c.c));
    EXPECT_EQ(IsSpace(c.c), c.want);
  }
}

// A lone \xa0 byte is not U+00A0, whose UTF-8 form is \xc2\xa0, so "a\xa0" must stay one field.
// Some literals are split because a hex escape takes in every hex digit after it: "\xa0b" would be
// a single escape.
TEST(UnicodeTest, TrimSpaceAndFields) {
  static const struct {
    const char* name;
    std::string_view in;
    std::string_view trimmed;
    // Runs of white space give no empty fields, while the trimmed text keeps its inner runs: "host
    // name" still has both spaces there.
    std::vector<std::string_view> fields;
  } kCases[] = {
      {"empty", "", "", {}},
      {"only space", " \t\r\n\v\f", "", {}},
      {"ascii", "  127.0.1.1\thost  name \n", "127.0.1.1\thost  name",
       {"127.0.1.1", "host", "name"}},
      {"unicode space", "\xe3\x80\x80" "a\xc2\xa0" "b\xe2\x80\xa8",
       "a\xc2\xa0" "b", {"a", "b"}},
      {"zero width space is not space", "a\xe2\x80\x8b" "b", "a\xe2\x80\x8b" "b",
       {"a\xe2\x80\x8b" "b"}},
      {"invalid bytes stay", "\xff a\xa0 \xc2", "\xff a\xa0 \xc2",
       {"\xff", "a\xa0", "\xc2"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TrimSpace(c.in), c.trimmed);
    EXPECT_EQ(Fields(c.in), c.fields);
  }
}

// The result can be shorter than the input: the Kelvin sign takes three bytes and becomes the
// single byte "k".
TEST(UnicodeTest, ToLower) {
  static const struct {
    std::string_view in;
    std::string_view want;
  } kCases[] = {
      {"52:54:00:AB:CD:EF", "52:54:00:ab:cd:ef"},
      {"\xc3\x80\xc3\x89\xce\xa3", "\xc3\xa0\xc3\xa9\xcf\x83"},  // ÀÉΣ
      {"\xc4\xb0", "i"},                                         // İ
      {"\xe2\x84\xaa", "k"},                                     // Kelvin sign
      {"A\xff" "B\xc3", "a\xff" "b\xc3"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ToLower(c.in), c.want);
  }
}

// σ and ς are each lowercase already and match only through their shared upper case Σ, so
// comparing lowercased texts would not satisfy this table. An invalid byte equals itself, but not
// U+FFFD.
TEST(UnicodeTest, EqualFold) {
  static const struct {
    std::string_view a;
    std::string_view b;
    bool want;
  } kCases[] = {
      {"", "", true},
      {"52:54:00:ab:cd:ef", "52:54:00:AB:CD:EF", true},
      {"ab", "abc", false},
      {"abc", "abd", false},
      {"\xcf\x83", "\xcf\x82", true},          // σ ς
      {"\xce\xa3", "\xcf\x82", true},          // Σ ς
      {"\xe2\x84\xaa", "K", true},             // Kelvin sign
      {"\xc5\xbf", "S", true},                 // long s
      {"\xe1\xba\x9e", "\xc3\x9f", true},      // ẞ ß
      {"\xc7\x85", "\xc7\x86", true},          // ǅ ǆ
      {"\xc3\x9f", "ss", false},               // no full folding
      {"\xff", "\xff", true},
      {"\xff", "\xfe", false},
      {"\xff", "\xef\xbf\xbd", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + std::string(c.b));
    EXPECT_EQ(EqualFold(c.a, c.b), c.want);
    // The swapped call checks that the answer does not depend on the order of the arguments.
    EXPECT_EQ(EqualFold(c.b, c.a), c.want);
  }
}

// Lowercasing alone does not give these keys: ς goes by way of Σ to σ, and long s by way of S to
// s.
TEST(UnicodeTest, FoldKey) {
  static const struct {
    std::string_view in;
    std::string_view want;
  } kCases[] = {
      {"", ""},
      {"52:54:00:AB:cd:Ef", "52:54:00:ab:cd:ef"},
      {"\xe2\x84\xaa", "k"},          // Kelvin sign
      {"\xc5\xbf", "s"},               // long s
      {"\xce\xa3\xcf\x82", "\xcf\x83\xcf\x83"},  // Σς
      {"\xe1\xba\x9e", "\xc3\x9f"},     // ẞ
      {"A\xff" "B\xc3", "a\xff" "b\xc3"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(FoldKey(c.in), c.want);
  }
}

// Four bytes hold the longest UTF-8 form. The returned length sets the string's size, since no
// terminator is written: U+03A3 gives \xce\xa3 with n = 2.
std::string Encode(char32_t c) {
  utf8proc_uint8_t buf[4];
  utf8proc_ssize_t n =
      utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
  return std::string(reinterpret_cast<const char*>(buf),
                     static_cast<std::size_t>(n));
}

// Texts equal under EqualFold share their FoldKey, for every pair of
// characters. Characters without a case mapping equal only themselves, so
// the pairs to check are those among the characters that have one and what
// they map to; EqualFold puts together those of the same lower or the same
// upper case.
TEST(UnicodeTest, FoldKeyIsSharedByEveryEqualFoldPair) {
  auto lower = [](char32_t c) {
    return static_cast<char32_t>(utf8proc_tolower(static_cast<int>(c)));
  };
  auto upper = [](char32_t c) {
    return static_cast<char32_t>(utf8proc_toupper(static_cast<int>(c)));
  };
  std::set<char32_t> cased;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are not characters and have no valid UTF-8 form.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (lower(c) == c && upper(c) == c) continue;
    // The targets are added too, as one without a mapping of its own would be skipped above. For ς
    // this adds σ, reached through Σ.
    cased.insert({c, lower(c), upper(c), lower(upper(c))});
  }
  std::map<char32_t, std::vector<std::string>> by_lower, by_upper;
  for (char32_t c : cased) {
    const std::string text = Encode(c);
    // Both groupings are needed: σ and ς meet only under their upper case, K and the Kelvin sign
    // only under their lower case.
    by_lower[lower(c)].push_back(text);
    by_upper[upper(c)].push_back(text);
  }
  int failures = 0;
  auto check = [&](const std::vector<std::string>& group) {
    for (const std::string& a : group) {
      for (const std::string& b : group) {
        // ASSERT_TRUE returns from the lambda only, so a mismatch ends this group and the next one
        // is still checked.
        ASSERT_TRUE(EqualFold(a, b)) << a << " " << b;
        // Only the first nine differing pairs are printed, but all that are found are counted.
        if (FoldKey(a) != FoldKey(b) && ++failures < 10) {
          ADD_FAILURE() << "equal under EqualFold, keys differ: " << a << " "
                        << b;
        }
      }
    }
  };
  for (const auto& [_, group] : by_lower) check(group);
  for (const auto& [_, group] : by_upper) check(group);
  EXPECT_EQ(failures, 0);
  // Guards against an empty pass: with no cased characters the loops above would compare nothing
  // and succeed.
  EXPECT_GT(cased.size(), 2000u);
}

}  // namespace
}  // namespace bootwright::platform
