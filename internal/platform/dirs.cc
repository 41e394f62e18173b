// SPDX-License-Identifier: Apache-2.0
#include "internal/platform/dirs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "internal/platform/fd.h"
#include "internal/platform/path.h"

namespace bootwright::platform {

Result<std::vector<std::string>> NamesIn(int dirfd, const std::string& path) {
  UniqueFd listfd(::fcntl(dirfd, F_DUPFD_CLOEXEC, 0));
  if (!listfd) return Fail(Error::FromErrno("readdirent", path, errno));
  DIR* stream = ::fdopendir(listfd.get());
  if (stream == nullptr) return Fail(Error::FromErrno("readdirent", path, errno));
  listfd.release();  // the stream's now, closed by closedir
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(stream);
    if (entry == nullptr) break;
    std::string_view n(entry->d_name);
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  int e = errno;
  ::closedir(stream);
  if (e != 0) return Fail(Error::FromErrno("readdirent", path, e));
  return names;
}

namespace {

// Removes name in the directory dirfd and everything below it without
// following symbolic links; path only names it in errors.
Result<void> RemoveAllAt(int dirfd, const std::string& name,
                         const std::string& path) {
  if (::unlinkat(dirfd, name.c_str(), 0) == 0 || errno == ENOENT) return {};
  const int unlink_errno = errno;
  if (unlink_errno != EISDIR && unlink_errno != EPERM && unlink_errno != EACCES) {
    return Fail(Error::FromErrno("unlinkat", path, unlink_errno));
  }
  // An empty directory goes at once; any other failure is looked into below.
  if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return {};

  UniqueFd dir(OpenAtRetrying(
      dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) {
    if (errno == ENOENT) return {};
    if (errno == ENOTDIR || errno == ELOOP) {
      // Not a directory after all: the unlink failure stands.
      return Fail(Error::FromErrno("unlinkat", path, unlink_errno));
    }
    return Fail(Error::FromErrno("openat", path, errno));
  }

  const std::vector<std::string> names = TRY(NamesIn(dir.get(), path));

  // Keep going after a failure so that as much as possible is removed; the
  // first failure is the one reported.
  std::optional<Error> first;
  for (const std::string& n : names) {
    Result<void> r = RemoveAllAt(dir.get(), n, path + "/" + n);
    if (!r && !first) first = r.error();
  }
  dir = UniqueFd();

  if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) {
    return {};
  }
  if (first) return Fail(*first);
  return Fail(Error::FromErrno("unlinkat", path, errno));
}

}  // namespace

Result<void> SyncDir(const RootedPath& at) {
  const std::string shown = at.Show();
  UniqueFd fd(at.Open(O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return Fail(Error::FromErrno("open", shown, errno));
  if (::fsync(fd.get()) != 0) return Fail(Error::FromErrno("sync", shown, errno));
  return fd.Close(shown);
}

Result<std::vector<std::string>> ListDir(const RootedPath& at) {
  const std::string shown = at.Show();
  UniqueFd dir(at.Open(O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return Fail(Error::FromErrno("open", shown, errno));
  std::vector<std::string> names = TRY(NamesIn(dir.get(), shown));
  std::sort(names.begin(), names.end());
  return names;
}

Result<void> SyncFileSystems(const std::vector<RootedPath>& paths) {
  std::vector<dev_t> synced;
  for (const RootedPath& at : paths) {
    const std::string shown = at.Show();
    UniqueFd fd(at.Open(O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return Fail(Error::FromErrno("open", shown, errno));
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return Fail(Error::FromErrno("stat", shown, errno));
    if (std::find(synced.begin(), synced.end(), st.st_dev) != synced.end()) continue;
    if (::syncfs(fd.get()) != 0) return Fail(Error::FromErrno("sync", shown, errno));
    synced.push_back(st.st_dev);
  }
  return {};
}

namespace {

// MkdirAll's work; the parent of each directory it creates goes to created.
Result<void> MakeDirs(const Root& root, const std::string& path, mode_t mode,
                      std::vector<std::string>* created) {
  struct stat st;
  if (root.Stat(path, &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(Error::FromErrno("mkdir", root.Show(path), ENOTDIR));
  }
  // Missing, or a file on the way, which making the parents names: any
  // other failure (a mount point in a root, a link loop) stands as it is.
  if (errno != ENOENT && errno != ENOTDIR) {
    return Fail(Error::FromErrno("mkdir", root.Show(path), errno));
  }
  // Make sure the parent exists, then create path itself.
  const std::string parent = SplitPath(WithoutTrailingSlashes(path)).dir;
  if (parent != "." && parent != "/") TRY(MakeDirs(root, parent, mode, created));
  Root::Entry entry;
  if (root.Locate(path, &entry) != 0 ||
      ::mkdirat(entry.at, entry.name.c_str(), mode) != 0) {
    int e = errno;
    // Someone else may have made it meanwhile.
    if (root.Lstat(path, &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail(Error::FromErrno("mkdir", root.Show(path), e));
  }
  created->push_back(parent);
  return {};
}

}  // namespace

Result<void> MkdirAll(const RootedPath& at, mode_t mode, bool sync_parents) {
  std::vector<std::string> created;
  TRY(MakeDirs(at.root, at.path, mode, &created));
  if (sync_parents) {
    for (const std::string& parent : created) TRY(SyncDir({at.root, parent}));
  }
  return {};
}

std::string TempDir() {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') return "/tmp";
  return dir;
}

Result<std::string> MkdirTemp(std::string_view pattern) {
  if (pattern.find('/') != std::string_view::npos) {
    std::string message("mkdirtemp ");
    message.append(pattern).append(": pattern contains path separator");
    return Fail(Error(std::move(message)));
  }
  const std::size_t star = pattern.find('*');
  if (star != std::string_view::npos && star + 1 != pattern.size()) {
    std::string message("mkdirtemp ");
    message.append(pattern).append(": pattern has text after *");
    return Fail(Error(std::move(message)));
  }
  std::string name = TempDir();
  if (name.back() != '/') name.push_back('/');
  name.append(pattern.substr(0, star)).append("XXXXXX");
  if (::mkdtemp(name.data()) == nullptr) return Fail(Error::FromErrno("mkdir", name, errno));
  return name;
}

Result<void> RemoveAll(const std::string& path) {
  if (path.empty()) return {};
  // Split without lexical cleaning: "a/../b" may differ from "b" when a is
  // a symbolic link.
  const std::string_view trimmed = WithoutTrailingSlashes(path);
  const auto [parent, base] = SplitPath(trimmed);
  if (base.empty() || base == "." || base == "..") {
    return Fail(Error::FromErrno("RemoveAll", path, EINVAL));
  }
  UniqueFd dir(OpenRetrying(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    if (errno == ENOENT) return {};
    return Fail(Error::FromErrno("open", parent, errno));
  }
  return RemoveAllAt(dir.get(), base, std::string(trimmed));
}

Result<void> Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return Fail(Error::FromErrno("rename", from + " " + to, errno));
  }
  return {};
}

}  // namespace bootwright::platform
