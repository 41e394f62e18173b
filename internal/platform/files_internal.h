// SPDX-License-Identifier: Apache-2.0
// Shared by the sources of files.h (files.cc, files_root.cc, files_read.cc,
// files_replace.cc) and their tests: callers use files.h.
#pragma once

#include <linux/openat2.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "internal/platform/files.h"

namespace bootwright::platform {

// open(2) and openat(2), repeated while a signal interrupts them: the new
// descriptor, or -1 with errno set.
int OpenRetrying(const char* path, int flags, mode_t mode = 0);
int OpenAtRetrying(int dirfd, const char* path, int flags, mode_t mode = 0);

// A random decimal number for a new file's name (the clock and the process
// id when the system has no random source).
std::string RandomSuffix();

// The names in the open directory dirfd, but "." and "..", in the order
// the directory gives them; dirfd stays open. path only names it in errors.
Result<std::vector<std::string>> NamesIn(int dirfd, const std::string& path);

// Root::Open as it is on a kernel without openat2: every path walked one
// element at a time from dir.
Result<Root> OpenRootWalking(const std::string& dir);

// The openat2 system call as Root makes it, and how a test puts a stand-in
// in its place (nullptr puts the system call back).
using OpenAt2Call = long (*)(int dirfd, const char* path, open_how* how, std::size_t size);
void SetOpenAt2ForTesting(OpenAt2Call call);

}  // namespace bootwright::platform
