// SPDX-License-Identifier: Apache-2.0
// Root's seams for its tests: callers use root.h.
#pragma once

#include <linux/openat2.h>

#include <cstddef>
#include <string>

#include "internal/platform/root.h"

namespace bootwright::platform {

// Root::Open as it is on a kernel without openat2: every path walked one
// element at a time from dir.
Result<Root> OpenRootWalking(const std::string& dir);

// The openat2 system call as Root makes it, and how a test puts a stand-in
// in its place (nullptr puts the system call back).
using OpenAt2Call = long (*)(int dirfd, const char* path, open_how* how, std::size_t size);
void SetOpenAt2ForTesting(OpenAt2Call call);

}  // namespace bootwright::platform
