// SPDX-License-Identifier: Apache-2.0
// Files replaced whole: a temporary file beside the target, renamed over it.
#include "internal/platform/replace.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/platform/dirs.h"
#include "internal/platform/path.h"

namespace bootwright::platform {
namespace {

// Linux 5.6 and later; older kernels refuse the flag (EINVAL).
#ifndef GRND_INSECURE
#define GRND_INSECURE 0x0004
#endif

// A random decimal number for a temporary file's name (the clock and the
// process id when the system has no random source). The name keeps no
// secret, so it does not wait for the kernel's generator to be seeded: on a
// machine's first boot that wait took up to half a second of the pass.
std::string RandomSuffix() {
  std::uint64_t v = 0;
  ssize_t n;
  do {
    n = ::getrandom(&v, sizeof v, GRND_INSECURE);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && errno == EINVAL) {  // a kernel before 5.6
    do {
      n = ::getrandom(&v, sizeof v, GRND_NONBLOCK);
    } while (n < 0 && errno == EINTR);
  }
  if (n != static_cast<ssize_t>(sizeof v)) {
    // No random source: fall back to the clock and the process id. The name
    // only needs to be unlikely to be taken; O_EXCL refuses one that is.
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    static std::uint64_t counter = 0;
    v = (static_cast<std::uint64_t>(ts.tv_nsec) << 20) ^
        static_cast<std::uint64_t>(ts.tv_sec) ^
        (static_cast<std::uint64_t>(::getpid()) << 40) ^ ++counter;
  }
  return std::to_string(v);
}

// The directory part of path as it is written, with its "/" (so that what
// is put after it reads as the caller's path does), or "" for a bare name.
std::string DirPrefix(const std::string& path) {
  return path.substr(0, path.rfind('/') + 1);
}

// The path that a chain of symbolic links at path in root ends in: the file
// itself, or the name a missing file would have. A relative link is taken
// from the link's own directory, an absolute one from root. Each element is
// opened, not looked at by name, so that a mount point at it is refused.
Result<std::string> FinalTarget(const Root& root, std::string path) {
  constexpr int kMaxLinks = 40;  // the kernel's own limit
  for (int links = 0;; ++links) {
    UniqueFd fd(root.OpenAt(path, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0) {
      if (errno == ENOENT) return path;
      return Fail(Error::FromErrno("lstat", root.Show(path), errno));
    }
    if (!S_ISLNK(st.st_mode)) return path;
    if (links == kMaxLinks) return Fail(Error::FromErrno("open", root.Show(path), ELOOP));
    std::string target;
    if (ReadLinkAt(fd.get(), &target) != 0) {
      return Fail(Error::FromErrno("readlink", root.Show(path), errno));
    }
    path = target.starts_with('/') ? std::move(target) : DirPrefix(path) + target;
  }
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

}  // namespace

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
  // The temporary file's path: path's own directory part and the new name.
  const std::string prefix = TempPrefix(file.name_);
  const std::string path_prefix = DirPrefix(file.path_) + prefix;

  // Private until it has its final mode and owner.
  const mode_t create_mode = keep ? 0600 : mode;
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::string suffix = RandomSuffix() + ".tmp";
    const int fd = OpenAtRetrying(file.dir_.get(), (prefix + suffix).c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                  create_mode);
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

Result<FileReplacement> FileReplacement::Begin(const RootedPath& at, mode_t mode,
                                               Ownership ownership) {
  const Root& root = at.root;
  const std::string target = TRY(FinalTarget(root, at.path));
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
  const std::string dir_path = SplitPath(path).dir;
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
  UniqueFd fd(root_.OpenAt(in_root, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return Fail(Error::FromErrno("open", root_.Show(target), errno));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    return Fail(Error::FromErrno("stat", root_.Show(in_root), errno));
  }
  // Directories by what the system resolved, not by the text of their
  // paths: "etc/link/.." is not etc when link leads elsewhere.
  auto dir = std::find_if(dirs_.begin(), dirs_.end(), [&](const Dir& d) {
    return d.dev == st.st_dev && d.ino == st.st_ino;
  });
  if (dir == dirs_.end()) {
    const std::string dir_path = root_.Show(in_root);
    std::vector<std::string> temporaries = TRY(ListTemporaries(fd.get(), dir_path));
    dirs_.push_back(Dir{dir_path, std::move(fd), st.st_dev, st.st_ino, std::move(temporaries)});
    dir = dirs_.end() - 1;
  }
  TRY(RemoveTemporariesOf(dir->fd.get(), dir->path, name, &dir->temporaries));
  FileReplacement file = TRY(FileReplacement::Create(
      dir->fd.get(), dir->path, std::move(name), root_.Show(target), mode,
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

Result<void> ReplaceFile(const RootedPath& at, std::string_view data, mode_t mode) {
  FileReplacement file = TRY(FileReplacement::Begin(at, mode, Ownership::kKeep));
  TRY(file.Write(data));
  return file.Commit();
}

Result<void> WriteFile(const RootedPath& at, std::string_view data, mode_t mode) {
  const std::string shown = at.Show();
  UniqueFd fd(at.Open(O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd) return Fail(Error::FromErrno("open", shown, errno));
  TRY(WriteAll(fd.get(), shown, data));
  return fd.Close(shown);
}

}  // namespace bootwright::platform
