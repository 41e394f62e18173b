// SPDX-License-Identifier: Apache-2.0
#include "internal/platform/quote.h"

#include <utf8proc.h>

#include "internal/platform/unicode.h"

namespace bootwright::platform {
namespace {

// Turns arbitrary bytes into text whose unprintable characters show as escapes. Quote and
// Printable walk the input through AppendShown, which decodes one character, copies or escapes it
// and moves the index on; Quote adds the enclosing quotes and the extra backslashes.
// QuoteIfUnprintable only scans, and hands the whole text to Quote at the first character that
// needs an escape.
constexpr char kHex[] = "0123456789abcdef";

// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool IsPrint(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  utf8proc_category_t cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  // This relies on the order of utf8proc's categories: unassigned comes before LU, and separators,
  // controls, format, surrogate and private-use characters come after SO.
  return cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_SO;
}

void AppendHex(std::string& out, char32_t value, int digits) {
  // The high digit goes first and zeros are kept: 0x1b with 2 digits gives 1 at shift 4, then b at
  // shift 0.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kHex[(value >> shift) & 0xF]);
  }
}

// Appends the character of text that starts at i, as Quote writes it but
// for the quote and the backslash, which stay as they are; i moves past it.
void AppendShown(std::string& out, std::string_view text, std::size_t& i) {
  DecodedRune r = DecodeRune(text.substr(i));
  std::string_view raw = text.substr(i, r.size);
  i += r.size;
  if (!r.valid) {
    out.append("\\x");
    AppendHex(out, static_cast<unsigned char>(raw[0]), 2);
    return;
  }
  char32_t c = r.rune;
  if (c == U'"' || c == U'\\' || IsPrint(c)) {
    out.append(raw);
    return;
  }
  switch (c) {
    case U'\a': out.append("\\a"); break;
    case U'\b': out.append("\\b"); break;
    case U'\f': out.append("\\f"); break;
    case U'\n': out.append("\\n"); break;
    case U'\r': out.append("\\r"); break;
    case U'\t': out.append("\\t"); break;
    case U'\v': out.append("\\v"); break;
    default:
      if (c < U' ' || c == 0x7F) {
        out.append("\\x");
        AppendHex(out, c, 2);
      } else if (c < 0x10000) {
        out.append("\\u");
        AppendHex(out, c, 4);
      } else {
        out.append("\\U");
        AppendHex(out, c, 8);
      }
  }
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    // Testing one byte is enough, since no byte of a multi-byte UTF-8 character is below 0x80.
    if (text[i] == '"' || text[i] == '\\') out.push_back('\\');
    AppendShown(out, text, i);
  }
  out.push_back('"');
  return out;
}

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) AppendShown(out, text, i);
  return out;
}

std::string QuoteIfUnprintable(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    DecodedRune r = DecodeRune(text.substr(i));
    if (!r.valid || !IsPrint(r.rune)) return Quote(text);
    i += r.size;
  }
  return std::string(text);
}

}  // namespace bootwright::platform
