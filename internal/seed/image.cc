// SPDX-License-Identifier: Apache-2.0
#include "internal/seed/image.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

#include "internal/platform/dirs.h"
#include "internal/platform/fd.h"
#include "internal/platform/path.h"
#include "internal/platform/process.h"
#include "internal/platform/read.h"
#include "internal/platform/signals.h"
#include "internal/platform/unicode.h"
#include "internal/yaml/yaml.h"

namespace bootwright::seed {

using platform::Error;
using platform::Fail;

namespace {

// The two files a pass reads from the drive's root directory.
constexpr const char* kSeedFiles[] = {"user-data", "network-config"};

// Where an ISO 9660 image keeps its primary volume descriptor, and where in
// it the volume identifier stands.
constexpr off_t kVolumeDescriptor = 16 * 2048;
constexpr std::size_t kVolumeIdOffset = 40;
constexpr std::size_t kVolumeIdSize = 32;
// How many volume descriptors are looked at for a Joliet one.
constexpr std::size_t kDescriptors = 16;

// A stop signal (see main) ends the work at the next step, through its way
// out, so that what it made goes.
Result<void> notStopped() {
  if (int sig = platform::StopSignal()) {
    return Fail("stopped by signal: " + platform::SignalName(sig));
  }
  return {};
}

Error notAnImage(const std::string& path) {
  return Error(path + ": neither a directory, an ISO 9660 image nor a FAT image");
}

// The image at path, opened once without waiting: what cannot hold one (a
// FIFO, a character device) is refused before anything is read, and what
// follows reads this descriptor, never the path again.
Result<platform::UniqueFd> openImage(const std::string& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return Fail(Error::FromErrno("open", path, errno));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Fail(Error::FromErrno("stat", path, errno));
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) return Fail(notAnImage(path));
  // Reads of a file or a disk never block; the flag only served the open.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return Fail(Error::FromErrno("fcntl", path, errno));
  }
  return fd;
}

// The first bytes of the open file fd (fewer when it is shorter); path
// names it in errors.
Result<std::string> readHead(int fd, const std::string& path, std::size_t size) {
  std::string head(size, '\0');
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::pread(fd, head.data() + got, size - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(Error::FromErrno("read", path, errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  head.resize(got);
  return head;
}

bool isISO(std::string_view head) {
  return head.size() >= kVolumeDescriptor + 6 &&
         head.substr(kVolumeDescriptor + 1, 5) == "CD001";
}

// A FAT boot sector: the signature at its end and the file system type
// where FAT12/16 or FAT32 keep it.
bool isFAT(std::string_view head) {
  return head.size() >= 512 && head[510] == '\x55' && head[511] == '\xAA' &&
         (head.substr(54, 3) == "FAT" || head.substr(82, 3) == "FAT");
}

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

// Copies user-data and network-config out of the image's root directory.
Result<void> extractISO(int fd, const std::string& image, const std::string& dir) {
  std::unique_ptr<archive, ArchiveDeleter> a(archive_read_new());
  archive_read_support_format_iso9660(a.get());
  auto fail = [&]() {
    const char* why = archive_error_string(a.get());
    return Fail(image + ": " + (why != nullptr ? why : "cannot read the image"));
  };
  if (archive_read_open_fd(a.get(), fd, 10240) != ARCHIVE_OK) return fail();
  archive_entry* entry = nullptr;
  for (;;) {
    TRY(notStopped());
    int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return fail();
    // No name when the image's one cannot be put in the locale's character
    // set (a Joliet name outside ASCII, read in the C locale): never one of
    // the seed's files, whose names are ASCII.
    const char* pathname = archive_entry_pathname(entry);
    if (pathname == nullptr) continue;
    std::string_view name = pathname;
    if (name.starts_with("./")) name.remove_prefix(2);
    bool wanted = false;
    for (const char* f : kSeedFiles) wanted = wanted || name == f;
    if (!wanted || archive_entry_filetype(entry) != AE_IFREG) continue;
    // Copied a piece at a time up to one byte beyond the reading limit, so
    // that an oversized file still meets the same error as on a mounted
    // drive, and never held whole.
    const std::string to = platform::JoinPath(dir, name);
    platform::UniqueFd out(::open(
        to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out) return Fail(Error::FromErrno("open", to, errno));
    std::size_t left = yaml::kMaxFileBytes + 1;
    char buf[16384];
    while (left > 0) {
      la_ssize_t n = archive_read_data(a.get(), buf, std::min(sizeof buf, left));
      if (n < 0) return fail();
      if (n == 0) break;
      TRY(platform::WriteAll(out.get(), to,
                             std::string_view(buf, static_cast<std::size_t>(n))));
      left -= static_cast<std::size_t>(n);
    }
    TRY(out.Close(to));
  }
  return {};
}

// A path of this machine's as mtools must be given it: never read as an
// option ("-x") nor as a drive of its own ("a:x").
std::string local(const std::string& path) {
  return path.starts_with('/') ? path : "./" + path;
}

// The image as mtools is given it: the open image handed over as the
// program's descriptor 3. Its own path could not be given: mtools reads
// "@@" in an image's path as an offset into the file named before it
// ("x@@512.img" is x from byte 512 on), and the descriptor is the file
// that was opened and looked at, whatever the path names meanwhile.
constexpr char kImageArg[] = "/proc/self/fd/3";

platform::Outcome mtools(const std::string& program, int image,
                         std::vector<std::string> args) {
  std::vector<std::string> env = platform::Environ();
  // An image need not have the geometry of a floppy disk.
  env.push_back("MTOOLS_SKIP_CHECK=1");
  return platform::RunCommand({.program = program,
                               .args = std::move(args),
                               .env = std::move(env),
                               .files = {image}});
}

Result<std::string> readFATLabel(int fd, const std::string& image) {
  platform::Outcome o = mtools("mlabel", fd, {"-s", "-i", kImageArg, "::"});
  if (o.error) {
    return Fail(Error::Wrap(image + ": mlabel: ", *o.error, ": " + o.output));
  }
  constexpr std::string_view kIs = "Volume label is ";
  std::string_view out = platform::TrimSpace(o.output);
  std::size_t at = out.find(kIs);
  if (at == std::string_view::npos) return std::string();
  return std::string(platform::TrimSpace(out.substr(at + kIs.size())));
}

// The names the root directory of a FAT image lists (a directory's with a
// trailing "/"), lower-cased as far as they are ASCII: FAT names match
// without regard to case, as the drive does when mounted.
Result<std::vector<std::string>> listFAT(int fd, const std::string& image) {
  platform::Outcome o = mtools("mdir", fd, {"-a", "-b", "-i", kImageArg, "::/"});
  if (o.error) {
    return Fail(Error::Wrap(image + ": mdir: ", *o.error, ": " + o.output));
  }
  std::vector<std::string> names;
  std::string_view rest = o.output;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (!line.starts_with("::/")) continue;
    std::string name(line.substr(3));
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    names.push_back(std::move(name));
  }
  return names;
}

// Caps the size of the files that programs started meanwhile write, and
// puts back the limit before it when it goes. A program that reaches the
// cap ends on SIGXFSZ (the runner gives each its default) with the file
// written up to the cap.
class FileSizeCap {
 public:
  explicit FileSizeCap(rlim_t cap) {
    had_ = ::getrlimit(RLIMIT_FSIZE, &old_) == 0;
    if (!had_ || old_.rlim_cur <= cap) return;
    struct rlimit capped = old_;
    capped.rlim_cur = cap;
    had_ = ::setrlimit(RLIMIT_FSIZE, &capped) == 0;
  }
  ~FileSizeCap() {
    if (had_) (void)::setrlimit(RLIMIT_FSIZE, &old_);
  }
  FileSizeCap(const FileSizeCap&) = delete;
  FileSizeCap& operator=(const FileSizeCap&) = delete;

 private:
  struct rlimit old_ {};
  bool had_ = false;
};

// Copies user-data and network-config out of the image's root directory,
// each when the listing has it as a file; a file beyond the reading limit
// is cut one byte beyond it, so that it meets the same error as on a
// mounted drive.
Result<void> extractFAT(int fd, const std::string& image, const std::string& dir) {
  const std::vector<std::string> names = TRY(listFAT(fd, image));
  constexpr rlim_t kCap = yaml::kMaxFileBytes + 1;
  for (const char* name : kSeedFiles) {
    TRY(notStopped());
    if (std::find(names.begin(), names.end(), name) == names.end()) continue;
    const std::string to = platform::JoinPath(dir, name);
    platform::Outcome o;
    {
      FileSizeCap cap(kCap);
      o = mtools("mcopy", fd,
                 {"-n", "-i", kImageArg, std::string("::/") + name, local(to)});
    }
    if (!o.error) continue;
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<rlim_t>(st.st_size) >= kCap) {
      continue;
    }
    TRY(notStopped());
    return Fail(Error::Wrap(image + ": mcopy: ", *o.error, ": " + o.output));
  }
  return {};
}

}  // namespace

Seed::Seed(Seed&& other) noexcept { *this = std::move(other); }

Seed& Seed::operator=(Seed&& other) noexcept {
  if (this != &other) {
    if (!temp_.empty()) (void)platform::RemoveAll(temp_);
    path = std::move(other.path);
    kind = other.kind;
    label = std::move(other.label);
    dir = std::move(other.dir);
    temp_ = std::exchange(other.temp_, {});
  }
  return *this;
}

Seed::~Seed() {
  if (!temp_.empty()) (void)platform::RemoveAll(temp_);
}

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kISO9660:
      return "ISO 9660 image";
    case Kind::kFAT:
      return "FAT image";
    case Kind::kDirectory:
      break;
  }
  return "directory";
}

Result<std::string> readISOLabel(int fd, const std::string& path) {
  const std::string head = TRY(readHead(fd, path, kVolumeDescriptor + kDescriptors * 2048));
  if (!isISO(head)) return Fail(path + ": not an ISO 9660 image");
  auto trimmed = [](std::string id) {
    while (!id.empty() && (id.back() == ' ' || id.back() == '\0')) id.pop_back();
    return id;
  };
  std::string label =
      trimmed(head.substr(kVolumeDescriptor + kVolumeIdOffset, kVolumeIdSize));
  // The Joliet descriptor keeps the label's case, which the primary one
  // cannot (ISO 9660 allows upper case only there); the system's label
  // links, like blkid, take it when there is one.
  for (std::size_t at = kVolumeDescriptor; at + 2048 <= head.size(); at += 2048) {
    const std::string_view d(head.data() + at, 2048);
    if (d[0] == '\xFF' || d.substr(1, 5) != "CD001") break;
    const std::string_view escape = d.substr(88, 3);
    if (d[0] != 2 || (escape != "%/@" && escape != "%/C" && escape != "%/E")) continue;
    std::string joliet;
    for (std::size_t i = 0; i + 1 < kVolumeIdSize; i += 2) {
      const unsigned c = static_cast<unsigned char>(d[kVolumeIdOffset + i]) << 8 |
                         static_cast<unsigned char>(d[kVolumeIdOffset + i + 1]);
      if (c < 0x80) {
        joliet += static_cast<char>(c);
      } else if (c < 0x800) {
        joliet += static_cast<char>(0xC0 | c >> 6);
        joliet += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        joliet += static_cast<char>(0xE0 | c >> 12);
        joliet += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        joliet += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    joliet = trimmed(std::move(joliet));
    if (!joliet.empty()) label = joliet;
    break;
  }
  return label;
}

Result<Seed> OpenSeed(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    return Fail(Error::FromErrno("stat", path, errno));
  }
  Seed seed;
  seed.path = path;
  if (S_ISDIR(st.st_mode)) {
    seed.dir = path;
    return seed;
  }
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) return Fail(notAnImage(path));
  const platform::UniqueFd fd = TRY(openImage(path));
  const std::string head = TRY(readHead(fd.get(), path, kVolumeDescriptor + 2048));
  if (isISO(head)) {
    seed.kind = Kind::kISO9660;
  } else if (isFAT(head)) {
    seed.kind = Kind::kFAT;
  } else {
    return Fail(notAnImage(path));
  }
  seed.temp_ = TRY(platform::MkdirTemp("bootwright-seed-*"));
  seed.dir = seed.temp_;
  if (seed.kind == Kind::kISO9660) {
    seed.label = TRY(readISOLabel(fd.get(), path));
    TRY(extractISO(fd.get(), path, seed.dir));
  } else {
    seed.label = TRY(readFATLabel(fd.get(), path));
    TRY(extractFAT(fd.get(), path, seed.dir));
  }
  TRY(notStopped());
  return seed;
}

namespace {

struct WriterDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

// The hidden name of out's scratch file before its random part: "." and
// out's own name, cut to 200 bytes (not inside a UTF-8 character) so that
// the whole stays within the 255 bytes of a name beside a long one.
std::string scratchPrefix(std::string_view name) {
  constexpr std::size_t kKept = 200;
  if (name.size() > kKept) {
    std::size_t cut = kKept;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name = name.substr(0, cut);
  }
  return "." + std::string(name) + ".";
}

// The file an image is built in: created beside out under a name of its
// own (O_EXCL, never through a link), renamed over out once complete, and
// removed on every other way out. Nothing else beside out is touched, so a
// file or directory of the user's is never in the way nor lost.
class TempImage {
 public:
  static Result<TempImage> Create(const std::string& out) {
    TempImage t;
    t.out_ = out;
    // The directory as the system resolves out's own text: the temporary
    // file's path, which mkfs.fat and mcopy are given, names the same one.
    const std::size_t slash = out.rfind('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0              ? "/"
                                                      : out.substr(0, slash);
    const std::string name = slash == std::string::npos ? out : out.substr(slash + 1);
    if (name.empty()) return Fail(Error::FromErrno("open", out, EISDIR));
    t.dir_ = platform::UniqueFd(
        ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!t.dir_) return Fail(Error::FromErrno("open", out, errno));
    const std::string prefix = scratchPrefix(name);
    const std::string path_prefix = out.substr(0, slash + 1) + prefix;
    for (int attempt = 0; attempt < 100; ++attempt) {
      unsigned char random[6];
      if (::getentropy(random, sizeof random) != 0) {
        return Fail(Error::FromErrno("getentropy", out, errno));
      }
      std::string suffix;
      for (unsigned char c : random) {
        suffix += "0123456789abcdef"[c >> 4];
        suffix += "0123456789abcdef"[c & 15];
      }
      suffix += ".partial";
      int fd = ::openat(t.dir_.get(), (prefix + suffix).c_str(),
                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0 && (errno == EEXIST || errno == EINTR)) continue;
      if (fd < 0) return Fail(Error::FromErrno("open", out, errno));
      t.fd_ = platform::UniqueFd(fd);
      t.name_ = prefix + suffix;
      t.path_ = path_prefix + suffix;
      return t;
    }
    return Fail(Error::FromErrno("open", out, EEXIST));
  }

  TempImage(TempImage&& o) noexcept
      : out_(std::move(o.out_)),
        name_(std::exchange(o.name_, {})),
        path_(std::move(o.path_)),
        dir_(std::move(o.dir_)),
        fd_(std::move(o.fd_)) {}
  TempImage& operator=(TempImage&&) = delete;
  TempImage(const TempImage&) = delete;
  TempImage& operator=(const TempImage&) = delete;
  ~TempImage() {
    fd_ = platform::UniqueFd();
    if (!name_.empty()) (void)::unlinkat(dir_.get(), name_.c_str(), 0);
  }

  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }

  // Flushes the image to the disk, renames it over out and flushes the
  // directory, so that a power cut after it leaves the image in place.
  Result<void> Commit() {
    TRY(notStopped());
    if (::fsync(fd_.get()) != 0) return Fail(Error::FromErrno("sync", path_, errno));
    TRY(fd_.Close(path_));
    const std::size_t slash = out_.rfind('/');
    const std::string name = slash == std::string::npos ? out_ : out_.substr(slash + 1);
    if (::renameat(dir_.get(), name_.c_str(), dir_.get(), name.c_str()) != 0) {
      return Fail(Error::FromErrno("rename", path_ + " " + out_, errno));
    }
    name_.clear();
    if (::fsync(dir_.get()) != 0) {
      return Fail(Error::FromErrno("sync", out_.substr(0, slash + 1), errno));
    }
    return {};
  }

 private:
  TempImage() = default;
  std::string out_;
  std::string name_;  // in dir_; empty once renamed
  std::string path_;
  platform::UniqueFd dir_;
  platform::UniqueFd fd_;
};

// A program of the system's administration directories, which the PATH of
// an ordinary user may lack.
Result<std::string> findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr && *path != '\0' ? std::string(path) + ":" : "";
  return platform::LookPath(name, dirs + "/usr/sbin:/sbin");
}

}  // namespace

Result<void> WriteISO(const std::string& out, const std::vector<ImageFile>& files) {
  // Every file first: a missing one stops the image before anything is made.
  std::vector<std::string> data;
  for (const ImageFile& f : files) {
    data.push_back(TRY(platform::ReadRegularFile(f.path, yaml::kMaxFileBytes)));
  }
  TempImage tmp = TRY(TempImage::Create(out));
  std::unique_ptr<archive, WriterDeleter> a(archive_write_new());
  auto fail = [&]() {
    const char* why = archive_error_string(a.get());
    std::string message = tmp.path() + ": " + (why != nullptr ? why : "cannot write the image");
    if (int err = archive_errno(a.get()); err > 0 && why != nullptr &&
                                          std::strstr(why, std::strerror(err)) == nullptr) {
      message += std::string(": ") + std::strerror(err);
    }
    return Fail(message);
  };
  if (archive_write_set_format_iso9660(a.get()) != ARCHIVE_OK ||
      archive_write_set_format_option(a.get(), "iso9660", "volume-id", "cidata") !=
          ARCHIVE_OK ||
      archive_write_set_format_option(a.get(), "iso9660", "rockridge", "useful") !=
          ARCHIVE_OK ||
      archive_write_set_format_option(a.get(), "iso9660", "joliet", "1") != ARCHIVE_OK ||
      archive_write_open_fd(a.get(), tmp.fd()) != ARCHIVE_OK) {
    return fail();
  }
  const time_t now = ::time(nullptr);
  for (std::size_t i = 0; i < files.size(); ++i) {
    TRY(notStopped());
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> e(archive_entry_new(),
                                                                archive_entry_free);
    archive_entry_set_pathname(e.get(), files[i].name.c_str());
    archive_entry_set_filetype(e.get(), AE_IFREG);
    archive_entry_set_perm(e.get(), 0644);
    archive_entry_set_size(e.get(), static_cast<la_int64_t>(data[i].size()));
    archive_entry_set_mtime(e.get(), now, 0);
    if (archive_write_header(a.get(), e.get()) != ARCHIVE_OK ||
        archive_write_data(a.get(), data[i].data(), data[i].size()) !=
            static_cast<la_ssize_t>(data[i].size())) {
      return fail();
    }
  }
  if (archive_write_close(a.get()) != ARCHIVE_OK) return fail();
  a.reset();
  return tmp.Commit();
}

Result<void> WriteFAT(const std::string& out, const std::vector<ImageFile>& files) {
  // Room for the files and the file system's own tables, at least 1 MiB.
  std::size_t kib = 1024;
  for (const ImageFile& f : files) {
    struct stat st;
    if (::stat(f.path.c_str(), &st) != 0) {
      return Fail(Error::FromErrno("stat", f.path, errno));
    }
    kib += static_cast<std::size_t>(st.st_size) / 1024 + 64;
  }
  auto mkfs = findProgram("mkfs.fat");
  if (!mkfs) return Fail(Error::Wrap("mkfs.fat: ", mkfs.error(), ": "));
  TempImage tmp = TRY(TempImage::Create(out));
  if (::ftruncate(tmp.fd(), static_cast<off_t>(kib) * 1024) != 0) {
    return Fail(Error::FromErrno("truncate", tmp.path(), errno));
  }
  // The scratch file is handed over open, as mtools is given an image.
  platform::Outcome made = platform::RunCommand(
      {.program = *mkfs, .args = {"-n", "CIDATA", "--", kImageArg}, .files = {tmp.fd()}});
  TRY(notStopped());
  if (made.error) {
    return Fail(Error::Wrap("mkfs.fat: ", *made.error, ": " + made.output));
  }
  for (const ImageFile& f : files) {
    platform::Outcome copied =
        mtools("mcopy", tmp.fd(), {"-i", kImageArg, local(f.path), "::/" + f.name});
    TRY(notStopped());
    if (copied.error) {
      return Fail(Error::Wrap("mcopy: ", *copied.error, ": " + copied.output));
    }
  }
  return tmp.Commit();
}

}  // namespace bootwright::seed
