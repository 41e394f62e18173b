// SPDX-License-Identifier: Apache-2.0
// How render shows a password, for render.cc and its tests only: callers use
// render.h.
#pragma once

#include <string>
#include <string_view>

namespace bootwright::seed {

// "$6$..." for a hash "$6$salt$hash", "!" or "*" as they are, and "..." for
// anything else.
std::string hashKind(std::string_view hash);

}  // namespace bootwright::seed
