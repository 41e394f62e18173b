// SPDX-License-Identifier: Apache-2.0
// For files.cc and its tests only: callers use files.h.
#pragma once

#include <string>

#include "internal/platform/files.h"

namespace bootwright::platform {

// Root::Open as it is on a kernel without openat2: every path walked one
// element at a time from dir.
Result<Root> OpenRootWalking(const std::string& dir);

}  // namespace bootwright::platform
