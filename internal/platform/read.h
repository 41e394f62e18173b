// SPDX-License-Identifier: Apache-2.0
// Bounded reads: whole files, and files of outside origin within a limit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/platform/error.h"
#include "internal/platform/fd.h"
#include "internal/platform/root.h"

namespace bootwright::platform {

// Reads everything from an open descriptor (path only names it in errors).
// With max_bytes > 0 it reads at most one byte beyond max_bytes, and a
// larger file fails with "read PATH: file larger than N bytes".
Result<std::string> ReadAll(int fd, std::string_view path,
                            std::size_t max_bytes = 0);

// Reads the whole file, limited as ReadAll is.
Result<std::string> ReadFile(const RootedPath& at, std::size_t max_bytes = 0);

// What opening a path does with a symbolic link at it.
enum class Links {
  kRefuse,  // "open PATH: Too many levels of symbolic links"
  kFollow,  // inside the path's root
};

// Opens the path for reading only when it is a regular file, and gives its
// size in *size. A FIFO or device is never waited on: it is opened without
// blocking and refused ("read PATH: not a regular file"; a directory gives
// "read PATH: Is a directory"). A symbolic link at the path is refused
// unless links says to follow it.
Result<UniqueFd> OpenRegularFile(const RootedPath& at, std::size_t* size,
                                 Links links = Links::kRefuse);

// Reads the whole file at the path, following symbolic links, when it is a
// regular file of at most max_bytes; anything else is refused before a byte
// is read, as OpenRegularFile refuses it, and a larger file with
// "read PATH: file larger than N bytes". How the files of root's own
// directories are read (the configuration, the state): a link there is the
// administrator's, but a FIFO or a device must neither hold nor flood a
// boot. And how the files a pass edits are read (the hosts file,
// resolved.conf), on this machine and in bootwright-seed render's directory
// alike.
Result<std::string> ReadRegularFile(const RootedPath& at, std::size_t max_bytes);

}  // namespace bootwright::platform
