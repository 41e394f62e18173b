// SPDX-License-Identifier: Apache-2.0
// File system operations. Every descriptor is opened with O_CLOEXEC. An
// error names the operation and the path, then gives the system's reason
// ("open /path: No such file or directory"), and keeps errno so that
// Error::IsNotExist() works.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/error.h"

namespace bootwright::platform {

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int get() const { return fd_; }
  int release();
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now; returns the close error, if any.
  Result<void> Close(std::string_view path);

 private:
  int fd_ = -1;
};

// Where the paths of a file operation are resolved. A default Root is the
// machine's own file system: paths as the system resolves them. One opened
// on a directory (Root::Open) stands for the root of another machine, such
// as an image being built: every path, absolute or relative, is taken from
// that directory, and ".." and symbolic links (absolute ones too) are
// resolved inside it, never above it, as chroot(2) would resolve them. No
// path crosses a mount point inside the directory (a bind mount of the same
// file system included): one that would, or that ends at one, fails with
// EXDEV, so that what is mounted there from outside is neither read nor
// written. That is openat2 with RESOLVE_IN_ROOT and RESOLVE_NO_XDEV. On a
// kernel without openat2 each path is walked one element at a time from the
// directory, each link read and its target walked in its place, each
// element's mount compared with the directory's, with the same outcome; so
// is a path whose lookup renames elsewhere keep racing (openat2 refuses a
// lookup of ".." that a rename raced with EAGAIN; it is made again a few
// times first).
// Copies share the descriptor.
class Root {
 public:
  Root() = default;
  // dir as the root; it must be a directory. "open DIR: <reason>".
  static Result<Root> Open(const std::string& dir);

  bool confined() const { return handle_ != nullptr; }

  // path as messages name it: itself for the machine's own root, else
  // cleaned as a path from "/" (JoinPath) and put below the directory.
  std::string Show(std::string_view path) const;

  // open(2) of path, taken from the root, retried after a signal: the new
  // descriptor, or -1 with errno set.
  int OpenAt(const std::string& path, int flags, mode_t mode = 0) const;

  // A path's last element and the directory that holds it, for the *at
  // calls, which then never follow a link at the element itself: at is
  // AT_FDCWD and name the whole path for the machine's own root. A path
  // ending in "." or ".." (or naming the root) gives the directory it
  // names and ".". For calls that make, remove or rename the element (a
  // mount point there is busy to them); one that looks at it, such as
  // fstatat, would look across a mount point, so Lstat opens the path.
  struct Entry {
    UniqueFd dir;
    int at = AT_FDCWD;
    std::string name;
  };
  // 0, or -1 with errno set.
  int Locate(const std::string& path, Entry* entry) const;

  // stat(2) and lstat(2) of path in the root: 0, or -1 with errno set.
  int Stat(const std::string& path, struct stat* st) const;
  int Lstat(const std::string& path, struct stat* st) const;

  // Whether the open file fd is on the root's own mount, as every file
  // that OpenAt reaches is; for one opened by name in a directory of the
  // root (openat on the directory's descriptor), which may be a mount
  // point. Always true for the machine's own root.
  bool OnItsMount(int fd) const;

 private:
  friend Result<Root> OpenRootWalking(const std::string& dir);
  struct Handle;  // the directory, open, and the mount it is on
  std::shared_ptr<const Handle> handle_;
  std::string dir_;
  bool walk_ = false;  // no openat2: one element at a time
};

// Reads the whole file. With max_bytes > 0, a file larger than that fails
// with "read PATH: file larger than N bytes".
Result<std::string> ReadFile(const std::string& path, std::size_t max_bytes = 0);
Result<std::string> ReadFile(const Root& root, const std::string& path,
                             std::size_t max_bytes = 0);

// Reads everything from an open descriptor (path only names it in errors).
// With max_bytes > 0 it reads at most one byte beyond max_bytes.
Result<std::string> ReadAll(int fd, std::string_view path,
                            std::size_t max_bytes = 0);

// Writes all of data to an open descriptor, resuming after a short write and
// after a signal. A failure reads "write PATH: <reason>" (path only names
// the descriptor); a write that takes nothing fails with EIO. Not atomic:
// after a failure part of data may have been written.
Result<void> WriteAll(int fd, std::string_view path, std::string_view data);

// What opening a path does with a symbolic link at it.
enum class Links {
  kRefuse,  // "open PATH: Too many levels of symbolic links"
  kFollow,
};

// Opens path for reading only when it is a regular file, and gives its size
// in *size. A FIFO or device is never waited on: it is opened without
// blocking and refused ("read PATH: not a regular file"; a directory gives
// "read PATH: Is a directory"). A symbolic link at path is refused unless
// links says to follow it.
Result<UniqueFd> OpenRegularFile(const std::string& path, std::size_t* size,
                                 Links links = Links::kRefuse);
// The same for path in root (a link followed inside it), named in errors
// as root shows it.
Result<UniqueFd> OpenRegularFile(const Root& root, const std::string& path,
                                 std::size_t* size, Links links = Links::kRefuse);

// Reads the whole file at path, following symbolic links, when it is a
// regular file of at most max_bytes; anything else is refused before a byte
// is read, as OpenRegularFile refuses it, and a larger file with
// "read PATH: file larger than N bytes". How the files of root's own
// directories are read (the configuration, the state): a link there is the
// administrator's, but a FIFO or a device must neither hold nor flood a boot.
Result<std::string> ReadRegularFile(const std::string& path,
                                    std::size_t max_bytes);
// The same for path in root: how the files a pass edits are read (the hosts
// file, resolved.conf), on this machine and in bootwright-seed render's
// directory alike.
Result<std::string> ReadRegularFile(const Root& root, const std::string& path,
                                    std::size_t max_bytes);

// Writes data whole, in place: opened for writing, created with mode when
// missing, otherwise truncated, so an existing file keeps its mode, owner and
// any symlink that points to it. Not atomic.
Result<void> WriteFile(const std::string& path, std::string_view data,
                       mode_t mode);
Result<void> WriteFile(const Root& root, const std::string& path,
                       std::string_view data, mode_t mode);

// Where a replacement's mode and owner come from.
enum class Ownership {
  // The replaced file's mode and owner; mode (less the umask) and the
  // process's owner when there is no file yet.
  kKeep,
  // Always mode (less the umask) and the process's owner.
  kFresh,
};

// A new version of the file at path, written to a temporary file beside it
// and renamed over it in one step: a reader, a crash or a full disk leaves
// the old content or the new one, never a part of either. A symbolic link at
// path (or a chain of them) is followed, so the file it points to is
// replaced and the link keeps working.
//
// Durable at the least cost: the temporary file's data and mode reach the
// disk (fsync) before the rename, and the directory (fsync) after it, so a
// power cut leaves the old file or the whole new one, and once Commit has
// returned, the new one. A pass cut short may leave its temporary file
// behind; Begin removes those of the same file (".NAME.<digits>.tmp" beside
// it) before it makes its own.
class FileReplacement {
 public:
  // Creates the temporary file in the directory of path's final target
  // under a new name (O_CREAT|O_EXCL|O_NOFOLLOW) and gives it its mode and
  // owner before anything is written.
  static Result<FileReplacement> Begin(const std::string& path, mode_t mode,
                                       Ownership ownership);
  // The same for path in root; the link chain is followed inside it.
  static Result<FileReplacement> Begin(const Root& root, const std::string& path,
                                       mode_t mode, Ownership ownership);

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
Result<void> ReplaceFile(const std::string& path, std::string_view data,
                         mode_t mode);
Result<void> ReplaceFile(const Root& root, const std::string& path,
                         std::string_view data, mode_t mode);

// fsync of a directory, so that a rename in it is durable.
Result<void> SyncDir(const std::string& path);
Result<void> SyncDir(const Root& root, const std::string& path);

// syncfs of the file system that holds each path, once per file system: for
// what programs wrote there without a sync of their own.
Result<void> SyncFileSystems(const std::vector<std::string>& paths);
Result<void> SyncFileSystems(const Root& root,
                             const std::vector<std::string>& paths);

// Creates path with all missing parents (each with mode); an existing
// directory is fine. With sync_parents, the parent of each directory it
// creates is flushed (fsync) once all are made, so that a file then made
// durable in path cannot be lost with its directory; nothing is synced when
// path exists.
Result<void> MkdirAll(const std::string& path, mode_t mode,
                      bool sync_parents = false);
Result<void> MkdirAll(const Root& root, const std::string& path, mode_t mode,
                      bool sync_parents = false);

// The temporary directory: $TMPDIR, or /tmp when unset or empty.
std::string TempDir();

// Creates a new directory named from pattern (its last "*" replaced by a
// random suffix) in TempDir(), with mode 0700, and returns its path.
Result<std::string> MkdirTemp(std::string_view pattern);

// The names in the directory at path (a symbolic link to one is followed),
// but "." and "..", sorted.
Result<std::vector<std::string>> ListDir(const std::string& path);
Result<std::vector<std::string>> ListDir(const Root& root, const std::string& path);

// Removes path and everything below it; a missing path is fine.
Result<void> RemoveAll(const std::string& path);

Result<void> Rename(const std::string& from, const std::string& to);

// Whether a status query of path, following symbolic links, succeeds.
bool Exists(const std::string& path);
bool Exists(const Root& root, const std::string& path);

// Joins two path elements with one "/" and cleans the result by looking at
// the text alone, never at the file system: runs of "/" become one, a
// trailing "/" goes, "." elements go, and ".." takes away the element before
// it (".." at the root is dropped; leading ".." of a relative path stay, so
// "a/../.." gives ".."). An empty element is left out, both empty give "",
// and anything else that cleans away to nothing gives ".".
// JoinPath("a/", "/b") is "a/b"; JoinPath("/home/u", "../v") is "/home/v".
std::string JoinPath(std::string_view a, std::string_view b);

// The directory part of a path: all before its last "/", cleaned as
// JoinPath cleans; "." when path holds no "/" (or is empty), and "/" for a
// name directly below the root. DirName("/var/lib/x") is "/var/lib",
// DirName("a/b/") is "a/b".
std::string DirName(std::string_view path);

}  // namespace bootwright::platform
