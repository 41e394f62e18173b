// SPDX-License-Identifier: Apache-2.0
// Unicode-aware text helpers on UTF-8 byte strings (utf8proc underneath).
// Bytes that are not valid UTF-8 are never white space and are kept as they
// are by every function here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace bootwright::platform {

// The first character of text: its code point and its length in bytes.
// A byte that does not start a valid UTF-8 sequence (overlong forms and
// surrogates included) gives valid == false and size 1. Empty text gives
// size 0.
struct DecodedRune {
  char32_t rune = 0;
  std::size_t size = 0;
  bool valid = false;
};
DecodedRune DecodeRune(std::string_view text);

// Unicode white space: \t \n \v \f \r, space, U+0085, U+00A0 and the
// characters of category Z.
bool IsSpace(char32_t c);

// The text without leading and trailing white space.
std::string_view TrimSpace(std::string_view text);

// The text split at runs of white space; no empty fields.
std::vector<std::string_view> Fields(std::string_view text);

// Unicode lower-case mapping of every character.
std::string ToLower(std::string_view text);

// Equality under simple Unicode case folding.
bool EqualFold(std::string_view a, std::string_view b);

// A hash key for EqualFold: EqualFold(a, b) implies FoldKey(a) == FoldKey(b),
// so texts compared ignoring case can be looked up in a map. A few texts
// that EqualFold tells apart share a key (U+0130 and U+0131 both give "i"),
// so a lookup confirms its candidates with EqualFold. Each character becomes
// the lower case of its upper case; bytes that are not UTF-8 stay as they
// are.
std::string FoldKey(std::string_view text);

}  // namespace bootwright::platform
