// SPDX-License-Identifier: Apache-2.0
// Files written whole: replaced through a temporary file beside them and a
// rename, or, where no other program reads them, rewritten in place.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/error.h"
#include "internal/platform/fd.h"
#include "internal/platform/root.h"

namespace bootwright::platform {

// Where a replacement's mode and owner come from.
enum class Ownership {
  // The replaced file's mode and owner; mode (less the umask) and the
  // process's owner when there is no file yet.
  kKeep,
  // Always mode (less the umask) and the process's owner.
  kFresh,
};

// A new version of a file, written to a temporary file beside it and
// renamed over it in one step: a reader, a crash or a full disk leaves the
// old content or the new one, never a part of either. A symbolic link at
// the path (or a chain of them) is followed, inside the path's root, so the
// file it points to is replaced and the link keeps working.
//
// Durable at the least cost: the temporary file's data and mode reach the
// disk (fsync) before the rename, and the directory (fsync) after it, so a
// power cut leaves the old file or the whole new one, and once Commit has
// returned, the new one. A pass cut short may leave its temporary file
// behind; Begin removes those of the same file (".NAME.<digits>.tmp" beside
// it) before it makes its own.
class FileReplacement {
 public:
  // Creates the temporary file in the directory of the path's final
  // target under a new name (O_CREAT|O_EXCL|O_NOFOLLOW) and gives it its
  // mode and owner before anything is written.
  static Result<FileReplacement> Begin(const RootedPath& at, mode_t mode,
                                       Ownership ownership);

  // The same for the file name in the open directory dirfd, never through a
  // symbolic link (a link at name is replaced, not followed); path names the
  // file in errors. How files under an account's home are replaced.
  static Result<FileReplacement> BeginAt(int dirfd, const std::string& name,
                                         const std::string& path, mode_t mode,
                                         Ownership ownership);

  FileReplacement(FileReplacement&& o) noexcept;
  FileReplacement& operator=(FileReplacement&&) = delete;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  // Removes the temporary file unless Commit renamed it.
  ~FileReplacement();

  const std::string& temp_path() const { return temp_path_; }
  // The temporary file, open for writing until Write (to hand it over with
  // fchown, say).
  int fd() const { return fd_.get(); }

  // Writes the whole content, flushes it to disk and closes the file.
  Result<void> Write(std::string_view data);

  // Renames the written file over the target and flushes the directory.
  Result<void> Commit();

 private:
  friend class ReplaceBatch;
  FileReplacement() = default;
  // The temporary file for name in the open directory dir (dir_path + "/"
  // + name is path); the caller has removed its stale temporaries.
  static Result<FileReplacement> Create(int dir, std::string dir_path,
                                        std::string name, std::string path,
                                        mode_t mode, Ownership ownership);
  // Commit without the directory's sync.
  Result<void> Rename();

  UniqueFd dir_;           // the target's directory
  std::string dir_path_;   // it, for errors
  std::string name_;       // the target's name in dir_
  std::string path_;       // the target, for errors
  std::string temp_name_;  // the temporary file's name in dir_
  std::string temp_path_;
  UniqueFd fd_;
  bool owns_temp_ = false;
};

// Several files of one step replaced as FileReplacement replaces one, each
// keeping the old file's mode and owner, at less cost: each directory is
// listed once for stale temporaries, and synced once, by Sync, after the
// batch (the unit files of many interfaces; the host name and the hosts
// file). A rename is durable only once Sync has returned.
class ReplaceBatch {
 public:
  // The files of the batch are paths in root.
  explicit ReplaceBatch(Root root = Root()) : root_(std::move(root)) {}
  Result<void> Replace(const std::string& path, std::string_view data,
                       mode_t mode);
  // fsync of each directory a file was renamed into since the last Sync.
  Result<void> Sync();

 private:
  struct Dir {
    std::string path;  // as messages show it
    UniqueFd fd;
    dev_t dev;  // what fd is: one Dir for each directory
    ino_t ino;
    std::vector<std::string> temporaries;  // as the listing found them
    bool renamed = false;
  };
  Root root_;
  std::vector<Dir> dirs_;
};

// The whole replacement of one file in one call, keeping the old file's
// mode and owner: how the files that other programs read are written.
Result<void> ReplaceFile(const RootedPath& at, std::string_view data, mode_t mode);

// Writes data whole, in place: opened for writing, created with mode when
// missing, otherwise truncated, so an existing file keeps its mode, owner and
// any symlink that points to it. Not atomic.
Result<void> WriteFile(const RootedPath& at, std::string_view data, mode_t mode);

}  // namespace bootwright::platform
