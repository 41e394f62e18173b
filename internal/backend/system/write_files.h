// SPDX-License-Identifier: Apache-2.0
// The builtin kind's write_files: each entry written atomically, in the
// machine's root, never through a symbolic link, and again only when the
// entry changed and nobody changed the file since it was written.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "internal/cloudinit/actions.h"
#include "internal/platform/error.h"
#include "internal/platform/machine.h"
#include "internal/state/state.h"

namespace bootwright::backend::system {

using platform::Result;

// Refuses an entry whose path is not absolute, holds a ".." element, ends
// in "/" or lies under /proc or /sys, or whose owner is not "user:group"
// or "user".
Result<void> checkWriteFile(const cloudinit::WriteFile& f);

// The digest that tells an entry apart from a changed one: of its path,
// content, owner, mode and append (not of defer, which says only when).
std::string entryDigest(const cloudinit::WriteFile& f);

// The record of the entry that is the nth (from 0) of files with its path,
// or nullptr: an entry's record is found by its path and its place among
// the entries of that path.
const state::WrittenFile* findWritten(const std::vector<state::WrittenFile>& written,
                                      const std::string& path, std::size_t nth);

// Whether an entry of files has to be written (or looked at) by the stage
// of deferred: its record is missing or is of another entry.
bool filesDue(std::span<const cloudinit::WriteFile> files, bool deferred,
              const std::vector<state::WrittenFile>& written);

// Writes the entries of files whose Defer is deferred, in their order, as
// ApplyWriteFiles describes:
// - none is written when its record holds its digest (unchanged since it
//   was written; a file removed since stays removed);
// - a changed entry is not written when the file now holds other bytes
//   than the record's digest says it was left with: someone changed it,
//   and it is left alone (logged);
// - otherwise a new file beside it is made with the entry's owner and
//   mode, written, flushed and renamed over it; an append is one write at
//   the end of the file (created when missing), then flushed;
// - every directory of the path is opened without following a link (a
//   link is refused), missing ones are made 0755, and no path leaves
//   machine.root.
// The first failure ends it: "write_files entry N (PATH): %w".
Result<void> writeFiles(const platform::Machine& machine,
                        std::span<const cloudinit::WriteFile> files, bool deferred,
                        std::vector<state::WrittenFile>* written);

}  // namespace bootwright::backend::system
