// SPDX-License-Identifier: Apache-2.0
// Confinement: where the paths of a file operation are resolved.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "internal/platform/error.h"
#include "internal/platform/fd.h"

namespace bootwright::platform {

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
// kernel without openat2 each path is walked one element at a time from
// the directory, each link read and its target walked in its place, each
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

// A path and the root it is resolved in: how every operation on a named
// file says where its path is taken from. A path alone is one in the
// machine's own root, so a call on this machine's files names the path
// only (ReadFile("/etc/hosts")), and one in another root names both
// (ReadFile({root, "/etc/hosts"})).
struct RootedPath {
  RootedPath(const char* p) : path(p) {}                   // NOLINT: a path here
  RootedPath(std::string p) : path(std::move(p)) {}        // NOLINT: a path here
  RootedPath(Root r, std::string p) : root(std::move(r)), path(std::move(p)) {}

  // As messages name it (Root::Show).
  std::string Show() const { return root.Show(path); }
  // Root::OpenAt of the path.
  int Open(int flags, mode_t mode = 0) const { return root.OpenAt(path, flags, mode); }

  Root root;
  std::string path;
};

// Whether a status query of the path, following symbolic links, succeeds.
bool Exists(const RootedPath& at);

}  // namespace bootwright::platform
