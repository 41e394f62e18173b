// SPDX-License-Identifier: Apache-2.0
#include "internal/platform/lines.h"

namespace bootwright::platform {

Result<std::vector<std::string>> ScanLines(std::string_view content) {
  std::vector<std::string> lines;
  while (!content.empty()) {
    std::size_t end = content.find('\n');
    const bool has_lf = end != std::string_view::npos;
    if (!has_lf) end = content.size();
    // The bytes up to the line feed, carriage return included, must stay
    // below the limit.
    if (end >= kMaxLineBytes) return Fail("line too long: 65536 bytes or more");
    std::string_view line = content.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    content.remove_prefix(has_lf ? end + 1 : end);
  }
  return lines;
}

std::string JoinWords(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += items[i];
  }
  return out;
}

}  // namespace bootwright::platform
