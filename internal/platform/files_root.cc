// SPDX-License-Identifier: Apache-2.0
// Root: the paths of a file operation resolved inside a directory.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/platform/files.h"
#include "internal/platform/files_internal.h"

namespace bootwright::platform {
namespace {

int OpenAt2(int dirfd, const char* path, int flags, mode_t mode, std::uint64_t resolve) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  // openat2 refuses a mode without a flag that creates.
  how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
  how.resolve = resolve;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, dirfd, path, &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  return static_cast<int>(fd);
}

// open(2) of path from the directory root without openat2: one element at
// a time, refusing a symbolic link anywhere (ELOOP) and a ".." above root
// (EXDEV).
int WalkOpen(int root, const std::string& path, int flags, mode_t mode) {
  std::vector<std::string_view> parts;
  for (std::size_t i = 0; i < path.size();) {
    std::size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string_view part = std::string_view(path).substr(i, j - i);
    if (!part.empty() && part != ".") parts.push_back(part);
    i = j + 1;
  }
  std::vector<UniqueFd> dirs;  // the directories below root walked into
  auto here = [&] { return dirs.empty() ? root : dirs.back().get(); };
  const bool last_is_dir = parts.empty() || parts.back() == "..";
  const std::size_t walked = last_is_dir ? parts.size() : parts.size() - 1;
  for (std::size_t k = 0; k < walked; ++k) {
    if (parts[k] == "..") {
      if (dirs.empty()) {
        errno = EXDEV;
        return -1;
      }
      dirs.pop_back();
      continue;
    }
    const std::string part(parts[k]);
    int fd = OpenAtRetrying(here(), part.c_str(),
                            O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      // A link (opened itself under O_PATH|O_NOFOLLOW) is no directory.
      struct stat st;
      if (errno == ENOTDIR &&
          ::fstatat(here(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        errno = ELOOP;
      }
      return -1;
    }
    dirs.emplace_back(fd);
  }
  const std::string name = last_is_dir ? "." : std::string(parts.back());
  int fd;
  do {
    fd = ::openat(here(), name.c_str(), flags | O_NOFOLLOW, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

Result<Root> Root::Open(const std::string& dir) {
  UniqueFd fd(OpenRetrying(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return Fail(Error::FromErrno("open", dir, errno));
  Root root;
  // Linux before 5.6 has neither openat2 nor RESOLVE_IN_ROOT (ENOSYS,
  // EINVAL); a container's system call filter may refuse it (ENOSYS, EPERM).
  UniqueFd probe(OpenAt2(fd.get(), ".", O_PATH | O_CLOEXEC, 0, RESOLVE_IN_ROOT));
  root.walk_ = !probe && (errno == ENOSYS || errno == EINVAL || errno == E2BIG ||
                          errno == EPERM);
  root.fd_ = std::make_shared<const UniqueFd>(std::move(fd));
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
  if (walk_) return WalkOpen(fd_->get(), path, flags, mode);
  return OpenAt2(fd_->get(), path.empty() ? "." : path.c_str(), flags, mode,
                 RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS);
}

int Root::Locate(const std::string& path, Entry* entry) const {
  if (!confined()) {
    entry->dir = UniqueFd();
    entry->at = AT_FDCWD;
    entry->name = path;
    return 0;
  }
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  const std::size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
  const std::size_t begin = slash == std::string::npos || end == 0 ? 0 : slash + 1;
  std::string name = path.substr(begin, end - begin);
  std::string parent = begin == 0 ? "." : path.substr(0, begin);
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

int Root::Stat(const std::string& path, struct stat* st) const {
  if (!confined()) return ::stat(path.c_str(), st);
  // fstatat would follow a link at the last element from the machine's /.
  UniqueFd fd(OpenAt(path, O_PATH | O_CLOEXEC));
  if (!fd) return -1;
  return ::fstat(fd.get(), st);
}

int Root::Lstat(const std::string& path, struct stat* st) const {
  Entry entry;
  if (Locate(path, &entry) != 0) return -1;
  return ::fstatat(entry.at, entry.name.c_str(), st, AT_SYMLINK_NOFOLLOW);
}

}  // namespace bootwright::platform
