// SPDX-License-Identifier: Apache-2.0
// The standard logger: standard error, local date and time prefix.
#pragma once

#include <string_view>

namespace bootwright::platform {

// Writes the local date and time now as "YYYY/MM/DD HH:MM:SS ", message and
// "\n" to standard error (no second line feed when message already ends in
// one).
void LogLine(std::string_view message);

}  // namespace bootwright::platform
