// SPDX-License-Identifier: Apache-2.0
#include "internal/platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "internal/platform/files_internal.h"

namespace bootwright::platform {
namespace {

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int OpenAtRetrying(int dirfd, const char* path, int flags) {
  int fd;
  do {
    fd = ::openat(dirfd, path, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The path that a chain of symbolic links at path in root ends in: the file
// itself, or the name a missing file would have. A relative link is taken
// from the link's own directory, an absolute one from root.
Result<std::string> FinalTarget(const Root& root, std::string path) {
  constexpr int kMaxLinks = 40;  // the kernel's own limit
  for (int links = 0;; ++links) {
    Root::Entry entry;
    struct stat st;
    if (root.Locate(path, &entry) != 0 ||
        ::fstatat(entry.at, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return path;
      return Fail(Error::FromErrno("lstat", root.Show(path), errno));
    }
    if (!S_ISLNK(st.st_mode)) return path;
    if (links == kMaxLinks) return Fail(Error::FromErrno("open", root.Show(path), ELOOP));
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlinkat(entry.at, entry.name.c_str(), target.data(), target.size());
    if (n < 0) return Fail(Error::FromErrno("readlink", root.Show(path), errno));
    if (static_cast<std::size_t>(n) >= target.size()) {
      return Fail(Error::FromErrno("readlink", root.Show(path), ENAMETOOLONG));
    }
    target.resize(static_cast<std::size_t>(n));
    if (target.starts_with('/')) {
      path = std::move(target);
    } else {
      std::size_t slash = path.rfind('/');
      path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
             target;
    }
  }
}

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


// The hidden names of a file's temporary files: ".NAME.<digits>.tmp", NAME
// cut to 200 bytes so that the whole stays within NAME_MAX beside a long
// name. No reader of a directory takes them for one of its own files
// (systemd-networkd reads *.network and *.link).
std::string TempPrefix(std::string_view name) {
  return "." + std::string(name.substr(0, 200)) + ".";
}

// Whether entry has the shape of any file's temporary file.
bool LooksTemporary(std::string_view entry) {
  if (!entry.starts_with('.') || !entry.ends_with(".tmp")) return false;
  entry.remove_suffix(4);
  std::size_t digits = 0;
  while (digits < entry.size() &&
         entry[entry.size() - 1 - digits] >= '0' &&
         entry[entry.size() - 1 - digits] <= '9') {
    ++digits;
  }
  return digits > 0 && digits < entry.size() - 1 &&
         entry[entry.size() - 1 - digits] == '.';
}

// Whether entry is a temporary file of the file name.
bool IsTemporaryOf(std::string_view entry, std::string_view name) {
  const std::string prefix = TempPrefix(name);
  if (!entry.starts_with(prefix) || !entry.ends_with(".tmp")) return false;
  std::string_view digits =
      entry.substr(prefix.size(), entry.size() - prefix.size() - 4);
  return !digits.empty() &&
         std::all_of(digits.begin(), digits.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// The names in the open directory dir that have the shape of a temporary
// file; path names it in errors.
Result<std::vector<std::string>> ListTemporaries(int dir, const std::string& path) {
  // A description of its own, so that the listing starts at the beginning
  // and leaves dir's offset alone.
  UniqueFd list(OpenAtRetrying(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!list) return Fail(Error::FromErrno("open", path, errno));
  std::vector<std::string> names = TRY(NamesIn(list.get(), path));
  std::erase_if(names, [](const std::string& n) { return !LooksTemporary(n); });
  return names;
}

// Removes from the open directory dir the temporary files of the file name
// among those listed, which then leave the list. They are what a
// replacement cut short (a crash, a power cut) left behind; the replacement
// that follows writes the whole file again. dir_path names dir in errors.
Result<void> RemoveTemporariesOf(int dir, const std::string& dir_path,
                                 std::string_view name,
                                 std::vector<std::string>* listed) {
  std::optional<Error> first;
  std::erase_if(*listed, [&](const std::string& entry) {
    if (!IsTemporaryOf(entry, name)) return false;
    if (::unlinkat(dir, entry.c_str(), 0) != 0 && errno != ENOENT && !first) {
      first = Error::FromErrno("unlinkat", dir_path + "/" + entry, errno);
    }
    return true;
  });
  if (first) return Fail(*first);
  return {};
}

// The directory part of a file's path and its name: "." for a bare name,
// "/" for one directly below the root.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}
}  // namespace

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

Result<std::string> ReadAll(int fd, std::string_view path, std::size_t max_bytes) {
  std::string data;
  char buf[65536];
  for (;;) {
    std::size_t want = sizeof buf;
    if (max_bytes > 0) want = std::min(want, max_bytes + 1 - data.size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::FromErrno("read", path, errno));
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
    if (max_bytes > 0 && data.size() > max_bytes) {
      std::string message("read ");
      message.append(path).append(": file larger than ")
          .append(std::to_string(max_bytes)).append(" bytes");
      return Fail(Error(std::move(message)));
    }
  }
  return data;
}

Result<std::string> ReadFile(const std::string& path, std::size_t max_bytes) {
  return ReadFile(Root(), path, max_bytes);
}

Result<std::string> ReadFile(const Root& root, const std::string& path,
                             std::size_t max_bytes) {
  UniqueFd fd(root.OpenAt(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return Fail(Error::FromErrno("open", root.Show(path), errno));
  return ReadAll(fd.get(), root.Show(path), max_bytes);
}

Result<UniqueFd> OpenRegularFile(const std::string& path, std::size_t* size,
                                 Links links) {
  const int nofollow = links == Links::kRefuse ? O_NOFOLLOW : 0;
  UniqueFd fd(OpenRetrying(path.c_str(),
                           O_RDONLY | nofollow | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return Fail(Error::FromErrno("open", path, errno));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Fail(Error::FromErrno("stat", path, errno));
  if (S_ISDIR(st.st_mode)) return Fail(Error::FromErrno("read", path, EISDIR));
  if (!S_ISREG(st.st_mode)) {
    std::string message("read ");
    message.append(path).append(": not a regular file");
    return Fail(Error(std::move(message)));
  }
  // Reads of a regular file never block; the flag only served the open.
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return Fail(Error::FromErrno("fcntl", path, errno));
  }
  *size = static_cast<std::size_t>(st.st_size);
  return fd;
}

Result<std::string> ReadRegularFile(const std::string& path,
                                    std::size_t max_bytes) {
  std::size_t size = 0;
  UniqueFd fd = TRY(OpenRegularFile(path, &size, Links::kFollow));
  if (size > max_bytes) {
    std::string message("read ");
    message.append(path).append(": file larger than ")
        .append(std::to_string(max_bytes)).append(" bytes");
    return Fail(Error(std::move(message)));
  }
  // Bounded again: the file may grow while it is read.
  return ReadAll(fd.get(), path, max_bytes);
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

Result<FileReplacement> FileReplacement::Create(int dir, std::string dir_path,
                                                std::string name,
                                                std::string path, mode_t mode,
                                                Ownership ownership) {
  struct stat old;
  bool keep = false;
  if (ownership == Ownership::kKeep) {
    if (::fstatat(dir, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
      // A link (only BeginAt meets one here) is replaced, its mode not kept.
      keep = !S_ISLNK(old.st_mode);
    } else if (errno != ENOENT) {
      return Fail(Error::FromErrno("lstat", path, errno));
    }
  }

  FileReplacement file;
  file.dir_path_ = std::move(dir_path);
  file.name_ = std::move(name);
  file.path_ = std::move(path);
  int dup = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return Fail(Error::FromErrno("open", file.path_, errno));
  file.dir_ = UniqueFd(dup);
  // The temporary file's path: path's own directory part (as given, so that
  // messages read as the caller's path does) and the new name.
  const std::size_t slash = file.path_.rfind('/');
  const std::string prefix = TempPrefix(file.name_);
  const std::string path_prefix =
      (slash == std::string::npos ? std::string() : file.path_.substr(0, slash + 1)) +
      prefix;

  // Private until it has its final mode and owner.
  const mode_t create_mode = keep ? 0600 : mode;
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::string suffix = RandomSuffix() + ".tmp";
    int fd;
    do {
      fd = ::openat(file.dir_.get(), (prefix + suffix).c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    create_mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      // Named after the file it stands for: what keeps it from being made
      // (a read-only file system, a full directory) is the directory's.
      return Fail(Error::FromErrno("open", file.path_, errno));
    }
    file.fd_ = UniqueFd(fd);
    file.temp_name_ = prefix + suffix;
    file.temp_path_ = path_prefix + suffix;
    file.owns_temp_ = true;
    if (keep) {
      // The owner first: a change of owner clears the set-id bits that the
      // mode then puts back.
      struct stat now;
      if (::fstat(file.fd_.get(), &now) != 0) {
        return Fail(Error::FromErrno("stat", file.temp_path_, errno));
      }
      if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
          ::fchown(file.fd_.get(), old.st_uid, old.st_gid) != 0) {
        return Fail(Error::FromErrno("chown", file.temp_path_, errno));
      }
      if (::fchmod(file.fd_.get(), old.st_mode & 07777) != 0) {
        return Fail(Error::FromErrno("chmod", file.temp_path_, errno));
      }
    }
    return file;
  }
  return Fail(Error::FromErrno("open", file.path_, EEXIST));
}

Result<FileReplacement> FileReplacement::Begin(const std::string& path,
                                               mode_t mode,
                                               Ownership ownership) {
  return Begin(Root(), path, mode, ownership);
}

Result<FileReplacement> FileReplacement::Begin(const Root& root,
                                               const std::string& path,
                                               mode_t mode,
                                               Ownership ownership) {
  const std::string target = TRY(FinalTarget(root, path));
  auto [dir_path, name] = SplitPath(target);
  UniqueFd dir(root.OpenAt(dir_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Named after the file, as a failure to create it would be.
  if (!dir) return Fail(Error::FromErrno("open", root.Show(target), errno));
  const std::string shown_dir = root.Show(dir_path);
  std::vector<std::string> temporaries = TRY(ListTemporaries(dir.get(), shown_dir));
  TRY(RemoveTemporariesOf(dir.get(), shown_dir, name, &temporaries));
  return Create(dir.get(), shown_dir, std::move(name), root.Show(target), mode,
                ownership);
}

Result<FileReplacement> FileReplacement::BeginAt(int dirfd, const std::string& name,
                                                 const std::string& path,
                                                 mode_t mode,
                                                 Ownership ownership) {
  const std::string dir_path = SplitPath(path).first;
  std::vector<std::string> temporaries = TRY(ListTemporaries(dirfd, dir_path));
  TRY(RemoveTemporariesOf(dirfd, dir_path, name, &temporaries));
  return Create(dirfd, dir_path, name, path, mode, ownership);
}

FileReplacement::FileReplacement(FileReplacement&& o) noexcept
    : dir_(std::move(o.dir_)),
      dir_path_(std::move(o.dir_path_)),
      name_(std::move(o.name_)),
      path_(std::move(o.path_)),
      temp_name_(std::move(o.temp_name_)),
      temp_path_(std::move(o.temp_path_)),
      fd_(std::move(o.fd_)),
      owns_temp_(o.owns_temp_) {
  o.owns_temp_ = false;
}

FileReplacement::~FileReplacement() {
  fd_ = UniqueFd();
  if (owns_temp_) ::unlinkat(dir_.get(), temp_name_.c_str(), 0);
}

Result<void> FileReplacement::Write(std::string_view data) {
  if (!fd_) return Fail(Error::FromErrno("write", temp_path_, EBADF));
  TRY(WriteAll(fd_.get(), temp_path_, data));
  // Data and mode on the disk before the rename makes them the file's.
  if (::fsync(fd_.get()) != 0) return Fail(Error::FromErrno("sync", temp_path_, errno));
  return fd_.Close(temp_path_);
}

Result<void> FileReplacement::Rename() {
  if (fd_ || !owns_temp_) return Fail(Error::FromErrno("rename", temp_path_, EBADF));
  if (::renameat(dir_.get(), temp_name_.c_str(), dir_.get(), name_.c_str()) != 0) {
    return Fail(Error::FromErrno("rename", temp_path_ + " " + path_, errno));
  }
  owns_temp_ = false;
  return {};
}

Result<void> FileReplacement::Commit() {
  TRY(Rename());
  // The rename on the disk.
  if (::fsync(dir_.get()) != 0) return Fail(Error::FromErrno("sync", dir_path_, errno));
  return {};
}

Result<void> ReplaceBatch::Replace(const std::string& path, std::string_view data,
                                   mode_t mode) {
  const std::string target = TRY(FinalTarget(root_, path));
  auto [in_root, name] = SplitPath(target);
  // Directories by the path that messages show, which is one per directory.
  const std::string dir_path = root_.Show(in_root);
  auto dir = std::find_if(dirs_.begin(), dirs_.end(),
                          [&](const Dir& d) { return d.path == dir_path; });
  if (dir == dirs_.end()) {
    UniqueFd fd(root_.OpenAt(in_root, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return Fail(Error::FromErrno("open", root_.Show(target), errno));
    std::vector<std::string> temporaries = TRY(ListTemporaries(fd.get(), dir_path));
    dirs_.push_back(Dir{dir_path, std::move(fd), std::move(temporaries)});
    dir = dirs_.end() - 1;
  }
  TRY(RemoveTemporariesOf(dir->fd.get(), dir->path, name, &dir->temporaries));
  FileReplacement file = TRY(FileReplacement::Create(
      dir->fd.get(), dir_path, std::move(name), root_.Show(target), mode,
      Ownership::kKeep));
  TRY(file.Write(data));
  TRY(file.Rename());
  dir->renamed = true;
  return {};
}

Result<void> ReplaceBatch::Sync() {
  for (Dir& dir : dirs_) {
    if (!dir.renamed) continue;
    if (::fsync(dir.fd.get()) != 0) return Fail(Error::FromErrno("sync", dir.path, errno));
    dir.renamed = false;
  }
  return {};
}

Result<void> ReplaceFile(const std::string& path, std::string_view data,
                         mode_t mode) {
  return ReplaceFile(Root(), path, data, mode);
}

Result<void> ReplaceFile(const Root& root, const std::string& path,
                         std::string_view data, mode_t mode) {
  FileReplacement file =
      TRY(FileReplacement::Begin(root, path, mode, Ownership::kKeep));
  TRY(file.Write(data));
  return file.Commit();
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
