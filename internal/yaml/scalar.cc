// SPDX-License-Identifier: Apache-2.0
// The rules for scalars: which text a plain scalar resolves to null, a
// boolean or an integer, and which text the writer must quote so that it
// reads back as the same text.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "internal/yaml/yaml.h"
#include "internal/yaml/yaml_internal.h"

namespace bootwright::yaml {
namespace detail {
namespace {

// Reading and writing share these rules. When reading, TagNamed maps a tag to the enum, Resolvable
// and IsNull combine it with the scalar's style, and the Parse functions turn the text into a
// value, setting *out only when they return true. When writing, NeedsQuotes reuses the null and
// boolean word tests, so a word added there changes both what is read and what gets quoted. For
// numbers it asks LooksNumeric instead, which accepts more than the integer parsers do, such as
// fractions and exponents.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }


// Whether the underscores of an integer's text stand only between digits:
// after an optional sign, each "_" must follow a digit (or a base prefix
// "0b", "0o", "0x", which counts as one) and precede a digit.
bool UnderscoresOK(std::string_view s) {
  // The class of the previous character: '^' at the start, '0' for a digit or base prefix, '_' for
  // an underscore, '!' for anything else. So "0x_1" passes, while "_1", "1__0" and "1_" fail.
  char saw = '^';
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// [0-9][0-9_]* with the given extra digit set, at least one character.
std::size_t SkipDigits(std::string_view s, std::size_t i,
                       std::string_view extra = "_") {
  // When nothing matches, i comes back unchanged, which callers use to detect a missing digit
  // group.
  while (i < s.size() && (IsDigit(s[i]) || extra.find(s[i]) != extra.npos)) {
    ++i;
  }
  return i;
}

// Whether s reads as a number under YAML 1.1 or 1.2 (or the looser forms
// of common YAML libraries): integers in any base, floats, sexagesimal
// numbers, .inf and .nan.
bool LooksNumeric(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::string_view rest = s.substr(i);
  if (rest == ".inf" || rest == ".Inf" || rest == ".INF" || rest == ".nan" ||
      rest == ".NaN" || rest == ".NAN") {
    return true;
  }
  if (rest.size() >= 3 && rest[0] == '0') {
    char b = Lower(rest[1]);
    std::string_view set = b == 'x'   ? "0123456789abcdefABCDEF_"
                           : b == 'o' ? "01234567_"
                           : b == 'b' ? "01_"
                                      : "";
    // A base prefix settles the answer here: "0b12" is not numeric, and the decimal rules below
    // are not tried.
    if (!set.empty()) {
      return rest.substr(2).find_first_not_of(set) == std::string_view::npos;
    }
  }
  // Mantissa: digits, optional ":" groups, optional fraction.
  std::size_t j = 0;
  std::size_t int_end = SkipDigits(rest, 0);
  // The run may include underscores, so at least one real digit must lie inside it; "_" alone does
  // not count.
  bool int_digits = int_end > 0 && rest.find_first_of("0123456789") < int_end;
  j = int_end;
  // For "12:30:45" j moves from 2 to 5 to 8; a colon without digits after it, as in "12:", ends
  // the match.
  while (int_digits && j < rest.size() && rest[j] == ':') {
    std::size_t k = SkipDigits(rest, j + 1, "");
    if (k == j + 1) return false;
    j = k;
  }
  bool frac_digits = false;
  if (j < rest.size() && rest[j] == '.') {
    std::size_t k = SkipDigits(rest, j + 1);
    frac_digits = rest.substr(j + 1, k - j - 1).find_first_of("0123456789") !=
                  std::string_view::npos;
    j = k;
  }
  // Digits on one side of the dot are enough: "1." and ".5" pass, "." does not.
  if (!int_digits && !frac_digits) return false;
  if (j < rest.size() && (rest[j] == 'e' || rest[j] == 'E')) {
    ++j;
    if (j < rest.size() && (rest[j] == '+' || rest[j] == '-')) ++j;
    std::size_t k = SkipDigits(rest, j, "");
    if (k == j) return false;
    j = k;
  }
  // Leftover text means no number: "1.2.3" stops at the second dot.
  return j == rest.size();
}

}  // namespace

bool IsNullWord(std::string_view s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

// The name is compared in its full form, to which libyaml expands shorthands such as "!!int". A
// tag not listed becomes kOther, which keeps the scalar from decoding as a boolean or integer.
Node::Tag TagNamed(const char* name) {
  if (name == nullptr || *name == '\0') return Node::Tag::kNone;
  static constexpr std::pair<std::string_view, Node::Tag> kTags[] = {
      {"tag:yaml.org,2002:str", Node::Tag::kStr},
      {"tag:yaml.org,2002:bool", Node::Tag::kBool},
      {"tag:yaml.org,2002:int", Node::Tag::kInt},
      {"tag:yaml.org,2002:null", Node::Tag::kNull},
  };
  for (const auto& [text, tag] : kTags) {
    if (name == text) return tag;
  }
  return Node::Tag::kOther;
}

// An explicit tag outweighs the style: a quoted "5" tagged as int may be an integer, and a plain
// true tagged as str may not be a boolean.
bool Resolvable(const Node& node, Node::Tag type_tag) {
  if (node.tag() != Node::Tag::kNone) return node.tag() == type_tag;
  return node.plain();
}

bool ParseBoolWord(std::string_view s, bool* out) {
  static constexpr std::string_view kTrue[] = {
      "true", "True", "TRUE", "y", "Y", "yes", "Yes", "YES", "on", "On", "ON"};
  static constexpr std::string_view kFalse[] = {"false", "False", "FALSE",
                                                "n",     "N",     "no",
                                                "No",    "NO",    "off",
                                                "Off",   "OFF"};
  for (std::string_view w : kTrue) {
    if (s == w) return *out = true, true;
  }
  for (std::string_view w : kFalse) {
    // The comma expression stores false but returns true, since the word was recognized.
    if (s == w) return *out = false, true;
  }
  return false;
}

bool ParseInt64(std::string_view s, std::int64_t* out) {
  if (s.empty()) return false;
  // UnderscoresOK needs the sign and base prefix that are stripped from s below.
  std::string_view whole = s;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
    if (s.empty()) return false;
  }
  unsigned base = 10;
  // A bare leading zero means octal: "010" is 8 and "08" fails on its digit. "0" leaves no digits
  // for the loop and gives 0.
  if (s[0] == '0') {
    if (s.size() >= 3 && Lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  // The largest magnitude allowed; the negative side reaches one further, to 2^63. The sign is
  // applied at the end in unsigned arithmetic, because that magnitude has no positive int64.
  const std::uint64_t cutoff =
      negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t n = 0;
  bool underscores = false;
  for (char c : s) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      d = Lower(c) - 'a' + 10;
    } else {
      return false;
    }
    if (d >= base) return false;
    // Tested before multiplying, so n cannot wrap. For 9223372036854775808 the last digit 8 gives
    // a bound of 922337203685477579, which n exceeds by one; a last digit of 7 would just fit.
    if (n > (cutoff - d) / base) return false;  // out of range
    n = n * base + d;
  }
  if (underscores && !UnderscoresOK(whole)) return false;
  *out = negative ? static_cast<std::int64_t>(0 - n)
                  : static_cast<std::int64_t>(n);
  return true;
}

bool ParseWholeFloat(std::string_view s, std::int64_t* out) {
  std::size_t dot = s.find('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view ip = s.substr(0, dot), frac = s.substr(dot + 1);
  // At least one zero must follow the dot and nothing else may: "3.0" passes, "3.", "3.5" and
  // "3.0e1" do not.
  if (frac.empty() || frac.find_first_not_of('0') != std::string_view::npos) {
    return false;
  }
  std::string_view digits = ip;
  if (digits[0] == '+' || digits[0] == '-') digits.remove_prefix(1);
  if (digits.empty() ||
      digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  // Decimal even with a leading zero.
  std::string normalized(ip.substr(0, ip.size() - digits.size()));
  // ParseInt64 would take a leading zero as octal, so zeros are dropped after the sign: "010.0"
  // becomes "10" and gives 10, not 8. All zeros shrink to a single "0".
  std::size_t nz = digits.find_first_not_of('0');
  normalized.append(nz == std::string_view::npos ? "0" : digits.substr(nz));
  return ParseInt64(normalized, out);
}

bool NeedsQuotes(std::string_view s) {
  // YAML 1.1 gives "<<" (merge) and "=" (default value) a meaning of their own as plain scalars.
  if (IsNullWord(s) || s == "<<" || s == "=") return true;
  bool b;
  if (ParseBoolWord(s, &b)) return true;
  if (LooksNumeric(s)) return true;
  // Timestamps begin with a date: YYYY-M-D.
  if (s.size() >= 8 && IsDigit(s[0]) && IsDigit(s[1]) && IsDigit(s[2]) &&
      IsDigit(s[3]) && s[4] == '-' && IsDigit(s[5])) {
    return true;
  }
  return false;
}

}  // namespace detail

// The tag is consulted before style and text. Nodes made by Document::Text are marked plain but
// tagged kStr, so the text "null" built that way is not null; an untagged quoted empty string is
// not null either.
bool IsNull(const Node* node) {
  if (node == nullptr) return true;
  if (node->kind() != Node::Kind::kScalar) return false;
  if (node->tag() != Node::Tag::kNone) return node->tag() == Node::Tag::kNull;
  if (!node->plain()) return false;
  return detail::IsNullWord(node->value());
}

}  // namespace bootwright::yaml
