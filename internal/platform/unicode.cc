// SPDX-License-Identifier: Apache-2.0
#include "internal/platform/unicode.h"

#include <utf8proc.h>

namespace bootwright::platform {
namespace {

// Decodes, classifies, splits and case-maps UTF-8 text one character at a time. The scanning
// functions step by the size that DecodeRune reports, which is at least 1 for non-empty text, so
// their loops always advance, even over malformed bytes. TrimSpace and Fields return views into
// the caller's text, which must outlive them, while ToLower and FoldKey build new strings through
// AppendUtf8.
void AppendUtf8(std::string& out, char32_t c) {
  utf8proc_uint8_t buf[4];
  utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

}  // namespace

DecodedRune DecodeRune(std::string_view text) {
  if (text.empty()) return {};
  utf8proc_int32_t c = 0;
  utf8proc_ssize_t n = utf8proc_iterate(
      reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
      static_cast<utf8proc_ssize_t>(text.size()), &c);
  // A malformed sequence gives up only its first byte, so the caller tries again at the next one:
  // \xed\xa0\x80 comes out as three invalid bytes.
  if (n <= 0 || c < 0) {
    return {static_cast<char32_t>(static_cast<unsigned char>(text[0])), 1, false};
  }
  return {static_cast<char32_t>(c), static_cast<std::size_t>(n), true};
}

bool IsSpace(char32_t c) {
  // Tab, line feed and U+0085 are control characters by category, so the category test further
  // down would miss them.
  if (c <= 0xFF) {
    switch (c) {
      case U'\t': case U'\n': case U'\v': case U'\f': case U'\r': case U' ':
      case 0x85: case 0xA0:
        return true;
      default:
        return false;
    }
  }
  if (c > 0x10FFFF) return false;
  utf8proc_category_t cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL ||
         cat == UTF8PROC_CATEGORY_ZP;
}

namespace {

// Whether text starts with a white-space character; sets size to its length.
bool SpaceAt(std::string_view text, std::size_t& size) {
  DecodedRune r = DecodeRune(text);
  size = r.size;
  // The valid test is needed because an invalid byte 0xA0 carries the rune value 0xA0, which
  // IsSpace would take for a no-break space.
  return r.valid && IsSpace(r.rune);
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = 0;  // end of the last character that is not space
  bool seen = false;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t n;
    bool space = SpaceAt(text.substr(i), n);
    if (!space) {
      if (!seen) begin = i;
      seen = true;
      // Moving end at each non-space character keeps inner blanks and drops trailing ones: " a b "
      // ends with begin 1 and end 4, giving "a b".
      end = i + n;
    }
    i += n;
  }
  // Text that is empty or all white space gives an empty view at the end of text, still within the
  // caller's buffer.
  if (!seen) return text.substr(text.size());
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> Fields(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  bool in_field = false;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t n;
    bool space = SpaceAt(text.substr(i), n);
    // Only the first space after a field closes it, so "a  b" pushes "a" at index 1, ignores index
    // 2 and starts "b" at index 3.
    if (space && in_field) {
      fields.push_back(text.substr(start, i - start));
      in_field = false;
    } else if (!space && !in_field) {
      start = i;
      in_field = true;
    }
    i += n;
  }
  if (in_field) fields.push_back(text.substr(start));
  return fields;
}

std::string ToLower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    DecodedRune r = DecodeRune(text.substr(i));
    if (!r.valid) {
      out.push_back(text[i]);
    } else {
      // The mapped character may take fewer bytes than the original: the Kelvin sign U+212A has
      // three and becomes the one-byte k.
      AppendUtf8(out, static_cast<char32_t>(
                          utf8proc_tolower(static_cast<utf8proc_int32_t>(r.rune))));
    }
    i += r.size;
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  // Each text has its own index, because characters that match can differ in length.
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    DecodedRune ra = DecodeRune(a.substr(i));
    DecodedRune rb = DecodeRune(b.substr(j));
    if (ra.valid != rb.valid) return false;
    if (!ra.valid) {
      // Bytes that are not UTF-8 match only themselves.
      if (a[i] != b[j]) return false;
    } else if (ra.rune != rb.rune) {
      auto ca = static_cast<utf8proc_int32_t>(ra.rune);
      auto cb = static_cast<utf8proc_int32_t>(rb.rune);
      // Either mapping may match. Final sigma U+03C2 and sigma U+03C3 share only their upper case;
      // the Kelvin sign and k share only their lower case.
      if (utf8proc_tolower(ca) != utf8proc_tolower(cb) &&
          utf8proc_toupper(ca) != utf8proc_toupper(cb)) {
        return false;
      }
    }
    i += ra.size;
    j += rb.size;
  }
  // Both texts must be used up, so a prefix such as "ab" does not equal "abc".
  return i == a.size() && j == b.size();
}

std::string FoldKey(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out.push_back(byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + 32)
                                               : static_cast<char>(byte));
      ++i;
      continue;
    }
    DecodedRune r = DecodeRune(text.substr(i));
    if (!r.valid) {
      out.push_back(text[i]);
    } else {
      // Going through upper case first brings both small sigmas to the same key, U+03C3; lower
      // case alone would keep them apart although EqualFold matches them.
      auto upper = utf8proc_toupper(static_cast<utf8proc_int32_t>(r.rune));
      AppendUtf8(out, static_cast<char32_t>(utf8proc_tolower(upper)));
    }
    i += r.size;
  }
  return out;
}

}  // namespace bootwright::platform
