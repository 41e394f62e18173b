// SPDX-License-Identifier: Apache-2.0
// Line scanning of text files.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/error.h"

namespace bootwright::platform {

inline constexpr std::size_t kMaxLineBytes = 65536;

// Splits content into lines: a line ends at a line feed; one carriage return
// before the line feed, or at the very end of the content, is dropped; a
// last line without a line feed counts as a line, and content that ends with
// a line feed has no empty line after it. A line of kMaxLineBytes bytes or
// more (a carriage return before its line feed counted) stops the scan with
// an error.
Result<std::vector<std::string>> ScanLines(std::string_view content);

// The items in order, one space between each two: {"a", "b"} gives "a b",
// an empty list gives "". Items are not quoted or checked.
std::string JoinWords(const std::vector<std::string>& items);

}  // namespace bootwright::platform
