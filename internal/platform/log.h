// SPDX-License-Identifier: Apache-2.0
// The standard logger: standard error, local date and time prefix.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace bootwright::platform {

// "YYYY/MM/DD HH:MM:SS " for the local time t.
std::string LogPrefix(std::time_t t);

// Writes LogPrefix(now) + message + "\n" to standard error (no second line
// feed when message already ends in one).
void LogLine(std::string_view message);

}  // namespace bootwright::platform
