// SPDX-License-Identifier: Apache-2.0
// The logger's prefix, for log.cc and its tests only: callers use log.h.
#pragma once

#include <ctime>
#include <string>

namespace bootwright::platform {

// "YYYY/MM/DD HH:MM:SS " for the local time t.
std::string LogPrefix(std::time_t t);

}  // namespace bootwright::platform
