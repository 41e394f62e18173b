// SPDX-License-Identifier: Apache-2.0
// Directories: made, listed, synced and removed; temporary directories.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/error.h"
#include "internal/platform/root.h"

namespace bootwright::platform {

// Creates the path with all missing parents (each with mode); an existing
// directory is fine. With sync_parents, the parent of each directory it
// creates is flushed (fsync) once all are made, so that a file then made
// durable in the path cannot be lost with its directory; nothing is synced
// when the path exists.
Result<void> MkdirAll(const RootedPath& at, mode_t mode, bool sync_parents = false);

// The names in the directory at the path (a symbolic link to one is
// followed), but "." and "..", sorted.
Result<std::vector<std::string>> ListDir(const RootedPath& at);

// The names in the open directory dirfd, but "." and "..", in the order
// the directory gives them; dirfd stays open. path only names it in errors.
Result<std::vector<std::string>> NamesIn(int dirfd, const std::string& path);

// fsync of a directory, so that a rename in it is durable.
Result<void> SyncDir(const RootedPath& at);

// syncfs of the file system that holds each path, once per file system: for
// what programs wrote there without a sync of their own.
Result<void> SyncFileSystems(const std::vector<RootedPath>& paths);

// Removes path and everything below it, without following a symbolic link
// below it (one at path itself is removed); a missing path is fine.
Result<void> RemoveAll(const std::string& path);

Result<void> Rename(const std::string& from, const std::string& to);

// The temporary directory: $TMPDIR, or /tmp when unset or empty.
std::string TempDir();

// Creates a new directory named from pattern in TempDir(), with mode 0700
// (mkdtemp(3)), and returns its path: pattern's "*", at its end, stands for
// six random characters, which are put at the end of a pattern without one.
Result<std::string> MkdirTemp(std::string_view pattern);

}  // namespace bootwright::platform
