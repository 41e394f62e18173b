// SPDX-License-Identifier: Apache-2.0
#include "internal/platform/files.h"

// What files.h offers beside Root (files_root.cc), the bounded reads
// (files_read.cc) and the replacements (files_replace.cc): descriptors,
// plain writes, directories, paths.
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "internal/platform/files_internal.h"

namespace bootwright::platform {

int OpenRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int OpenAtRetrying(int dirfd, const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(dirfd, path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::string RandomSuffix() {
  std::uint64_t v = 0;
  ssize_t n;
  do {
    n = ::getrandom(&v, sizeof v, 0);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof v)) {
    // No random source: fall back to the clock and the process id. The name
    // only needs to be unlikely to be taken; mkdir refuses one that is.
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    static std::uint64_t counter = 0;
    v = (static_cast<std::uint64_t>(ts.tv_nsec) << 20) ^
        static_cast<std::uint64_t>(ts.tv_sec) ^
        (static_cast<std::uint64_t>(::getpid()) << 40) ^ ++counter;
  }
  return std::to_string(v);
}

// The names in the open directory dirfd, but "." and "..", in the order
// the directory gives them; dirfd stays open. path only names it in errors.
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

// The shortest path that names what path names, by its text alone: runs of
// "/" become one, "." elements and a trailing "/" go, ".." removes the
// element before it, ".." at the root is dropped, and leading ".." of a
// relative path stay. "" and a relative path that cleans away give ".".
std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  if (out.empty()) return ".";
  return out;
}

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

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

Result<void> UniqueFd::Close(std::string_view path) {
  int fd = release();
  if (fd < 0) return {};
  if (::close(fd) != 0) return Fail(Error::FromErrno("close", path, errno));
  return {};
}

Result<void> WriteAll(int fd, std::string_view path, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::FromErrno("write", path, errno));
    }
    if (n == 0) return Fail(Error::FromErrno("write", path, EIO));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> WriteFile(const std::string& path, std::string_view data,
                       mode_t mode) {
  return WriteFile(Root(), path, data, mode);
}

Result<void> WriteFile(const Root& root, const std::string& path,
                       std::string_view data, mode_t mode) {
  const std::string shown = root.Show(path);
  UniqueFd fd(root.OpenAt(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd) return Fail(Error::FromErrno("open", shown, errno));
  TRY(WriteAll(fd.get(), shown, data));
  return fd.Close(shown);
}

Result<void> SyncDir(const std::string& path) { return SyncDir(Root(), path); }

Result<void> SyncDir(const Root& root, const std::string& path) {
  const std::string shown = root.Show(path);
  UniqueFd fd(root.OpenAt(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return Fail(Error::FromErrno("open", shown, errno));
  if (::fsync(fd.get()) != 0) return Fail(Error::FromErrno("sync", shown, errno));
  return fd.Close(shown);
}

Result<std::vector<std::string>> ListDir(const std::string& path) {
  return ListDir(Root(), path);
}

Result<std::vector<std::string>> ListDir(const Root& root, const std::string& path) {
  const std::string shown = root.Show(path);
  UniqueFd dir(root.OpenAt(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return Fail(Error::FromErrno("open", shown, errno));
  std::vector<std::string> names = TRY(NamesIn(dir.get(), shown));
  std::sort(names.begin(), names.end());
  return names;
}

Result<void> SyncFileSystems(const std::vector<std::string>& paths) {
  return SyncFileSystems(Root(), paths);
}

Result<void> SyncFileSystems(const Root& root,
                             const std::vector<std::string>& paths) {
  std::vector<dev_t> synced;
  for (const std::string& path : paths) {
    const std::string shown = root.Show(path);
    UniqueFd fd(root.OpenAt(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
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
  std::size_t i = path.size();
  while (i > 0 && path[i - 1] == '/') --i;
  std::size_t j = i;
  while (j > 0 && path[j - 1] != '/') --j;
  if (j > 1) TRY(MakeDirs(root, path.substr(0, j - 1), mode, created));
  Root::Entry entry;
  if (root.Locate(path, &entry) != 0 ||
      ::mkdirat(entry.at, entry.name.c_str(), mode) != 0) {
    int e = errno;
    // Someone else may have made it meanwhile.
    if (root.Lstat(path, &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail(Error::FromErrno("mkdir", root.Show(path), e));
  }
  created->push_back(j == 0 ? "." : j == 1 ? "/" : path.substr(0, j - 1));
  return {};
}

}  // namespace

Result<void> MkdirAll(const std::string& path, mode_t mode, bool sync_parents) {
  return MkdirAll(Root(), path, mode, sync_parents);
}

Result<void> MkdirAll(const Root& root, const std::string& path, mode_t mode,
                      bool sync_parents) {
  std::vector<std::string> created;
  TRY(MakeDirs(root, path, mode, &created));
  if (sync_parents) {
    for (const std::string& parent : created) TRY(SyncDir(root, parent));
  }
  return {};
}

std::string TempDir() {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') return "/tmp";
  return dir;
}

Result<std::string> MkdirTemp(std::string_view pattern) {
  std::string dir = TempDir();
  if (pattern.find('/') != std::string_view::npos) {
    std::string message("mkdirtemp ");
    message.append(pattern).append(": pattern contains path separator");
    return Fail(Error(std::move(message)));
  }
  std::size_t star = pattern.rfind('*');
  std::string_view prefix = pattern;
  std::string_view suffix;
  if (star != std::string_view::npos) {
    prefix = pattern.substr(0, star);
    suffix = pattern.substr(star + 1);
  }
  std::string base = dir;
  if (base.back() != '/') base.push_back('/');
  base.append(prefix);
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string name = base + RandomSuffix();
    name.append(suffix);
    if (::mkdir(name.c_str(), 0700) == 0) return name;
    if (errno != EEXIST) return Fail(Error::FromErrno("mkdir", name, errno));
  }
  return Fail(Error::FromErrno("mkdirtemp", base + "*" + std::string(suffix), EEXIST));
}

Result<void> RemoveAll(const std::string& path) {
  if (path.empty()) return {};
  // Split at the last separator, without lexical cleaning: "a/../b" may
  // differ from "b" when a is a symbolic link.
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  std::size_t slash = path.rfind('/', end - 1);
  std::string base = slash == std::string::npos
                         ? path.substr(0, end)
                         : path.substr(slash + 1, end - slash - 1);
  if (base.empty() || base == "." || base == "..") {
    return Fail(Error::FromErrno("RemoveAll", path, EINVAL));
  }
  std::string parent = slash == std::string::npos ? "."
                       : slash == 0              ? "/"
                                                 : path.substr(0, slash);
  UniqueFd dir(OpenRetrying(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    if (errno == ENOENT) return {};
    return Fail(Error::FromErrno("open", parent, errno));
  }
  return RemoveAllAt(dir.get(), base, path.substr(0, end));
}

Result<void> Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return Fail(Error::FromErrno("rename", from + " " + to, errno));
  }
  return {};
}

bool Exists(const std::string& path) { return Exists(Root(), path); }

bool Exists(const Root& root, const std::string& path) {
  struct stat st;
  return root.Stat(path, &st) == 0;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return Clean(b);
  if (b.empty()) return Clean(a);
  std::string joined(a);
  joined.push_back('/');
  joined.append(b);
  return Clean(joined);
}

std::string DirName(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return Clean(path.substr(0, slash + 1));
}

}  // namespace bootwright::platform
