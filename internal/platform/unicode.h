// Unicode-aware text helpers on UTF-8 byte strings (utf8proc underneath).
// Bytes that are not valid UTF-8 are never white space and are kept as they
// are by every function here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bootwright::platform {

// Unicode white space as Go's unicode.IsSpace defines it: \t \n \v \f \r,
// space, U+0085, U+00A0 and the characters of category Z.
bool IsSpace(char32_t c);

// The text without leading and trailing white space.
std::string_view TrimSpace(std::string_view text);

// The text split at runs of white space; no empty fields.
std::vector<std::string_view> Fields(std::string_view text);

// Unicode lower-case mapping of every character.
std::string ToLower(std::string_view text);

// Equality under simple Unicode case folding.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace bootwright::platform
