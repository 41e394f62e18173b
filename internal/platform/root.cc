// SPDX-License-Identifier: Apache-2.0
// Root: the paths of a file operation resolved inside a directory, as
// openat2 does with RESOLVE_IN_ROOT and RESOLVE_NO_XDEV, or one element at
// a time the same way where the kernel lacks openat2.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "internal/platform/path.h"
#include "internal/platform/root.h"
#include "internal/platform/root_internal.h"

namespace bootwright::platform {

// Which mount a file is on: the mount's id where the system gives one,
// else the device number of its file system. Two bind mounts of one file
// system share the device number but not the mount id.
struct MountOf {
  bool has_id = false;
  std::uint64_t id = 0;
  dev_t dev = 0;

  bool operator==(const MountOf& o) const {
    if (has_id && o.has_id) return id == o.id;
    return dev == o.dev;
  }
};

struct Root::Handle {
  UniqueFd fd;
  MountOf mount;
};

namespace {

long SystemOpenAt2(int dirfd, const char* path, open_how* how, std::size_t size) {
  return ::syscall(SYS_openat2, dirfd, path, how, size);
}

OpenAt2Call open_at2 = SystemOpenAt2;

// How often a lookup that a rename or a mount elsewhere raced (EAGAIN) is
// made again. The kernel refuses a lookup that went through ".." while
// anything was renamed anywhere: a path of one ".." about once in a hundred
// calls under a loop of renames, a long path nearly every time while the
// loop runs. After this many in a row the path is walked instead, which
// renames do not disturb.
constexpr int kAttempts = 16;

int OpenAt2(int dirfd, const char* path, int flags, mode_t mode, std::uint64_t resolve) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  // openat2 refuses a mode without a flag that creates.
  how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
  how.resolve = resolve;
  long fd = -1;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    do {
      fd = open_at2(dirfd, path, &how, sizeof how);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 || errno != EAGAIN) break;
  }
  return static_cast<int>(fd);
}

// The mount of the open file fd; false with errno set when it cannot be
// told.
bool MountOfFd(int fd, MountOf* mount) {
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &sx) == 0 &&
      (sx.stx_mask & STATX_MNT_ID) != 0) {
    mount->has_id = true;
    mount->id = sx.stx_mnt_id;
    mount->dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    return true;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  *mount = MountOf{.dev = st.st_dev};
  // Before Linux 5.8 statx gives no mount id; name_to_handle_at does, on a
  // file system that can make file handles, also when the handle does not
  // fit (EOVERFLOW): here it has no room at all.
  file_handle handle{};
  handle.handle_bytes = 0;
  int id = 0;
  if (::name_to_handle_at(fd, "", &handle, &id, AT_EMPTY_PATH) == 0 ||
      errno == EOVERFLOW) {
    mount->has_id = true;
    mount->id = static_cast<std::uint64_t>(id);
  }
  return true;
}

// The elements of path, in order, without empty ones; a path that ends in
// "/" (but "/" itself) ends in "." so that its last element must be a
// directory.
void PushElements(std::string_view path, std::deque<std::string>* out, bool front) {
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < path.size();) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) parts.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  if (path.size() > 1 && path.back() == '/') parts.emplace_back(".");
  if (front) {
    out->insert(out->begin(), parts.begin(), parts.end());
  } else {
    out->insert(out->end(), parts.begin(), parts.end());
  }
}

int Refuse(int err) {
  errno = err;
  return -1;
}

// open(2) of path from the directory root, on mount, without openat2: the
// same resolution as openat2 with RESOLVE_IN_ROOT and RESOLVE_NO_XDEV, one
// element at a time. Each directory is opened without following a link
// and kept open, so ".." goes back to the directory it came from and never
// above root; a symbolic link is read and its target walked in its place,
// an absolute one from root; an element on another mount than root is
// refused (EXDEV) before anything is opened there for more than a look.
// (procfs is always a mount of its own, so its magic links are never met.)
int WalkOpen(int root, const MountOf& mount, const std::string& path, int flags,
             mode_t mode) {
  constexpr int kMaxLinks = 40;  // the kernel's own limit
  // Only a link at the last element can be left alone: O_NOFOLLOW, and
  // O_CREAT|O_EXCL, which never follows one.
  const bool follow_last =
      (flags & O_NOFOLLOW) == 0 && (flags & (O_CREAT | O_EXCL)) != (O_CREAT | O_EXCL);
  std::deque<std::string> pending;
  PushElements(path, &pending, false);
  std::vector<UniqueFd> dirs;  // the directories below root walked into
  auto here = [&] { return dirs.empty() ? root : dirs.back().get(); };
  int links = 0;
  while (!pending.empty()) {
    const std::string part = std::move(pending.front());
    pending.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      if (!dirs.empty()) dirs.pop_back();
      continue;
    }
    const bool last = pending.empty();
    UniqueFd fd(OpenAtRetrying(here(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
      if (!last || errno != ENOENT || (flags & O_CREAT) == 0) return -1;
      // A new file, in the directory reached: on its mount.
      return OpenAtRetrying(here(), part.c_str(), flags | O_NOFOLLOW, mode);
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return -1;
    if (S_ISLNK(st.st_mode) && (!last || follow_last)) {
      if (++links > kMaxLinks) return Refuse(ELOOP);
      std::string target;
      if (ReadLinkAt(fd.get(), &target) != 0) return -1;
      if (target.empty()) return Refuse(ENOENT);
      if (target.starts_with('/')) dirs.clear();
      PushElements(target, &pending, true);
      continue;
    }
    MountOf on;
    if (!MountOfFd(fd.get(), &on)) return -1;
    if (!(on == mount)) return Refuse(EXDEV);
    if (!last) {
      if (!S_ISDIR(st.st_mode)) return Refuse(ENOTDIR);
      dirs.push_back(std::move(fd));
      continue;
    }
    // The last element, looked at: now opened as asked. Whatever took its
    // place meanwhile is never followed, and is checked again.
    int opened = OpenAtRetrying(here(), part.c_str(), flags | O_NOFOLLOW, mode);
    if (opened < 0) return -1;
    UniqueFd out(opened);
    if (!MountOfFd(out.get(), &on)) return -1;
    if (!(on == mount)) return Refuse(EXDEV);
    return out.release();
  }
  // The path names a directory reached ("", "/", "a/..", "a/."): itself.
  return OpenAtRetrying(here(), ".", flags, mode);
}

}  // namespace

void SetOpenAt2ForTesting(OpenAt2Call call) {
  open_at2 = call != nullptr ? call : SystemOpenAt2;
}

Result<Root> Root::Open(const std::string& dir) {
  auto handle = std::make_shared<Handle>();
  handle->fd = UniqueFd(OpenRetrying(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!handle->fd) return Fail(Error::FromErrno("open", dir, errno));
  if (!MountOfFd(handle->fd.get(), &handle->mount)) {
    return Fail(Error::FromErrno("stat", dir, errno));
  }
  Root root;
  // Linux before 5.6 has neither openat2 nor RESOLVE_IN_ROOT (ENOSYS,
  // EINVAL); a container's system call filter may refuse it (ENOSYS, EPERM).
  UniqueFd probe(OpenAt2(handle->fd.get(), ".", O_PATH | O_CLOEXEC, 0,
                         RESOLVE_IN_ROOT | RESOLVE_NO_XDEV));
  root.walk_ = !probe && (errno == ENOSYS || errno == EINVAL || errno == E2BIG ||
                          errno == EPERM);
  root.handle_ = std::move(handle);
  root.dir_ = dir;
  return root;
}

Result<Root> OpenRootWalking(const std::string& dir) {
  Root root = TRY(Root::Open(dir));
  root.walk_ = true;
  return root;
}

std::string Root::Show(std::string_view path) const {
  if (!confined()) return std::string(path);
  // Cleaned as a path from "/" first, so that ".." stops at the directory.
  return JoinPath(dir_, JoinPath("/", path));
}

int Root::OpenAt(const std::string& path, int flags, mode_t mode) const {
  if (!confined()) return OpenRetrying(path.c_str(), flags, mode);
  if (walk_) return WalkOpen(handle_->fd.get(), handle_->mount, path, flags, mode);
  int fd = OpenAt2(handle_->fd.get(), path.empty() ? "." : path.c_str(), flags, mode,
                   RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV);
  if (fd < 0 && errno == EAGAIN) {
    return WalkOpen(handle_->fd.get(), handle_->mount, path, flags, mode);
  }
  return fd;
}

int Root::Locate(const std::string& path, Entry* entry) const {
  if (!confined()) {
    entry->dir = UniqueFd();
    entry->at = AT_FDCWD;
    entry->name = path;
    return 0;
  }
  auto [parent, name] = SplitPath(WithoutTrailingSlashes(path));
  if (name.empty() || name == "." || name == "..") {
    parent = path;
    name = ".";
  }
  int fd = OpenAt(parent, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  entry->dir = UniqueFd(fd);
  entry->at = fd;
  entry->name = std::move(name);
  return 0;
}

bool Root::OnItsMount(int fd) const {
  if (!confined()) return true;
  MountOf mount;
  return MountOfFd(fd, &mount) && mount == handle_->mount;
}

int Root::Stat(const std::string& path, struct stat* st) const {
  if (!confined()) return ::stat(path.c_str(), st);
  // fstatat would follow a link at the last element from the machine's /.
  UniqueFd fd(OpenAt(path, O_PATH | O_CLOEXEC));
  if (!fd) return -1;
  return ::fstat(fd.get(), st);
}

int Root::Lstat(const std::string& path, struct stat* st) const {
  if (!confined()) return ::lstat(path.c_str(), st);
  // Opened rather than looked at by name in its directory: a mount point
  // at the last element is refused as one on the way is.
  UniqueFd fd(OpenAt(path, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return -1;
  return ::fstat(fd.get(), st);
}

bool Exists(const RootedPath& at) {
  struct stat st;
  return at.root.Stat(at.path, &st) == 0;
}

}  // namespace bootwright::platform
