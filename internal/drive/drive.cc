// SPDX-License-Identifier: Apache-2.0
#include "internal/drive/drive.h"
#include "internal/drive/drive_internal.h"

#include <fcntl.h>
#include <linux/cdrom.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "internal/platform/dirs.h"
#include "internal/platform/fd.h"
#include "internal/platform/path.h"
#include "internal/platform/read.h"
#include "internal/platform/replace.h"
#include "internal/platform/root.h"

namespace bootwright::drive {

using platform::Error;
using platform::Fail;
using platform::Result;

int cdromDriveStatus(int fd) { return ::ioctl(fd, CDROM_DRIVE_STATUS, CDSL_CURRENT); }

std::vector<Probe> blockDevices(const std::string& class_dir, const std::string& dev_dir) {
  std::vector<Probe> devices;
  auto names = platform::ListDir(class_dir);
  if (!names) return devices;
  for (const std::string& name : *names) {
    const std::string dir = platform::JoinPath(class_dir, name);
    // "MAJOR:MINOR" and a line feed; an entry without one has no node.
    auto number = platform::ReadFile(platform::JoinPath(dir, "dev"), 64);
    if (!number) continue;
    std::string n = std::move(*number);
    while (!n.empty() && (n.back() == '\n' || n.back() == ' ')) n.pop_back();
    if (n.empty() || n.find_first_not_of("0123456789:") != std::string::npos) continue;
    // No capacity, nothing to read: an unused loop device, a drive whose
    // medium the kernel knows to be missing.
    auto size = platform::ReadFile(platform::JoinPath(dir, "size"), 64);
    if (size && (*size == "0\n" || *size == "0")) continue;
    std::string node = name;
    std::replace(node.begin(), node.end(), '!', '/');
    devices.push_back({.Name = name, .Device = platform::JoinPath(dev_dir, node)});
  }
  std::sort(devices.begin(), devices.end(), [](const Probe& a, const Probe& b) {
    return ::strverscmp(a.Name.c_str(), b.Name.c_str()) < 0;
  });
  return devices;
}

void probe(Probe& p, DriveStatus status, platform::UniqueFd* keep) {
  // O_NONBLOCK: an optical drive opens without a disc (and without closing
  // its tray); a drive that refuses even that says so with ENOMEDIUM.
  platform::UniqueFd fd(::open(p.Device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct Keep {
    platform::UniqueFd& fd;
    platform::UniqueFd* keep;
    ~Keep() {
      if (keep != nullptr) *keep = std::move(fd);
    }
  } kept{fd, keep};
  if (!fd) {
    p.NoMedium = errno == ENOMEDIUM;
    // No node, or no device behind it (gone since the kernel listed it).
    p.Missing = errno == ENOENT || errno == ENXIO || errno == ENODEV;
    return;
  }
  const int drive = status(fd.get());
  if (drive == CDS_NO_DISC || drive == CDS_TRAY_OPEN) {
    p.NoMedium = true;
    return;
  }
  // The kernel's ISO 9660 driver mounts a multi-session disc's last
  // session, where that session's descriptors are.
  std::uint64_t start = 0;
  if (drive >= 0) {
    cdrom_multisession ms{};
    ms.addr_format = CDROM_LBA;
    if (::ioctl(fd.get(), CDROMMULTISESSION, &ms) == 0 && ms.xa_flag && ms.addr.lba > 0) {
      start = std::uint64_t(ms.addr.lba) * 2048;
    }
  }
  p.Found = ReadVolume(fd.get(), start);
}

std::optional<Drive> choose(const std::vector<Probe>& probes, bool* decided) {
  const bool all = std::all_of(probes.begin(), probes.end(),
                               [](const Probe& p) { return p.Answered; });
  if (decided != nullptr) *decided = all;
  auto usable = [](const Probe& p) { return p.Answered && !p.NoMedium && !p.Missing; };
  for (std::size_t k = 0; k < kLabels.size(); ++k) {
    bool earlier_pending = false;
    for (const Probe& p : probes) {
      if (!p.Answered) earlier_pending = true;
      if (!usable(p) || p.Found.Type == FileSystem::kUnknown || p.Found.Label != kLabels[k]) {
        continue;
      }
      // Only a device still to answer before it could take its place: the
      // first label has no label ahead of it.
      if (decided != nullptr && k == 0 && !earlier_pending) *decided = true;
      return Drive{p.Device, p.Found.Type};
    }
  }
  for (std::string_view name : kOpticalDrives) {
    for (const Probe& p : probes) {
      if (p.Name == name && usable(p)) return Drive{p.Device, p.Found.Type};
    }
  }
  return std::nullopt;
}

namespace {

// One answer on the pipe from the reading process: the probe's index, its
// flags, its type and its label in hex, on one line.
std::string encode(std::size_t i, const Probe& p) {
  std::string line = std::to_string(i) + ' ' + (p.NoMedium ? '1' : '0') + ' ' +
                     (p.Missing ? '1' : '0') + ' ' +
                     std::to_string(static_cast<int>(p.Found.Type)) + ' ';
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned char c : p.Found.Label) {
    line += kHex[c >> 4];
    line += kHex[c & 15];
  }
  return line + '\n';
}

bool decode(std::string_view line, std::vector<Probe>& probes) {
  std::size_t i = 0, at = 0;
  auto field = [&]() {
    std::size_t end = line.find(' ', at);
    std::string_view f = line.substr(at, end == std::string_view::npos ? line.size() - at : end - at);
    at = end == std::string_view::npos ? line.size() : end + 1;
    return f;
  };
  std::string_view index = field(), no_medium = field(), missing = field(), type = field(),
                   label = field();
  if (std::from_chars(index.data(), index.data() + index.size(), i).ec != std::errc() ||
      i >= probes.size() || type.size() != 1 || type[0] < '0' || type[0] > '2' ||
      label.size() % 2 != 0) {
    return false;
  }
  Probe& p = probes[i];
  p.NoMedium = no_medium == "1";
  p.Missing = missing == "1";
  p.Found.Type = static_cast<FileSystem>(type[0] - '0');
  p.Found.Label.clear();
  for (std::size_t k = 0; k < label.size(); k += 2) {
    unsigned v = 0;
    std::from_chars(label.data() + k, label.data() + k + 2, v, 16);
    p.Found.Label += static_cast<char>(v);
  }
  p.Answered = true;
  return true;
}

// In the reading process: every device in a thread of its own, each
// answer written as it comes (one write, shorter than PIPE_BUF, so never
// mixed with another). The devices stay open until hold reads end of file.
void probeInChild(const std::vector<Probe>& devices, DriveStatus status, int out, int hold) {
  std::vector<platform::UniqueFd> open(devices.size());
  auto work = [&devices, &open, status, out](std::size_t i) {
    Probe p = devices[i];
    probe(p, status, &open[i]);
    const std::string line = encode(i, p);
    (void)!::write(out, line.data(), line.size());
  };
  // The first device is read by this thread, the others each by one more.
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < devices.size(); ++i) {
    try {
      threads.emplace_back(work, i);
    } catch (const std::system_error&) {
      work(i);  // no thread to be had: read here
    }
  }
  work(0);
  for (std::thread& t : threads) t.join();
  ::close(out);
  char c;
  while (::read(hold, &c, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace

ProbeHold::~ProbeHold() {
  Let();
  if (pid_ <= 0) return;
  if (!answered_) {
    // A read that does not return holds it; it ends when that read does,
    // and is left to the service manager to reap.
    ::kill(pid_, SIGKILL);
    (void)::waitpid(pid_, nullptr, WNOHANG);
    return;
  }
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void ProbeHold::Let() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::vector<Probe> probeAll(std::vector<Probe> devices, DriveStatus status,
                            std::chrono::milliseconds timeout,
                            std::shared_ptr<ProbeHold>* hold) {
  if (devices.empty()) return devices;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The reads happen in a process of their own: a read or an open that
  // never returns holds that process in the kernel, where no signal ends
  // it, and a pass that has given up on it must still be able to exit.
  int fds[2], holds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return devices;
  if (::pipe2(holds, O_CLOEXEC) != 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return devices;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    for (int fd : {fds[0], fds[1], holds[0], holds[1]}) ::close(fd);
    return devices;
  }
  if (pid == 0) {
    ::close(fds[0]);
    ::close(holds[1]);
    probeInChild(devices, status, fds[1], holds[0]);
    ::_exit(0);
  }
  ::close(fds[1]);
  ::close(holds[0]);
  platform::UniqueFd hold_fd(holds[1]);
  platform::UniqueFd in(fds[0]);
  std::string pending;
  for (;;) {
    bool decided = false;
    (void)choose(devices, &decided);
    if (decided) break;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{.fd = in.get(), .events = POLLIN, .revents = 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buf[4096];
    const ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // every answer is in
    pending.append(buf, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      (void)decode(std::string_view(pending).substr(0, end), devices);
      pending.erase(0, end + 1);
    }
  }
  const bool all = std::all_of(devices.begin(), devices.end(),
                               [](const Probe& p) { return p.Answered; });
  // Without a hold, ended now: waited for when every device answered, and
  // otherwise killed (see ~ProbeHold).
  auto held = std::make_shared<ProbeHold>(pid, hold_fd.release(), all);
  if (hold != nullptr) *hold = std::move(held);
  return devices;
}

std::optional<Drive> find(const std::string& class_dir, const std::string& dev_dir,
                          DriveStatus status, std::chrono::milliseconds timeout) {
  std::shared_ptr<ProbeHold> hold;
  std::optional<Drive> drive =
      choose(probeAll(blockDevices(class_dir, dev_dir), status, timeout, &hold));
  if (drive) drive->Hold = std::move(hold);
  return drive;
}

std::optional<Drive> Find() { return find(kSysClassBlock, kDevDir, cdromDriveStatus, kProbeTimeout); }

Result<void> mountAs(const std::string& device, const std::string& dir,
                     const std::vector<std::string_view>& types) {
  // MS_SILENT, as mount(8) passes it: a type that does not fit is an
  // answer here, not a line in the kernel's log.
  constexpr unsigned long kFlags = MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC | MS_SILENT;
  std::optional<Error> last;
  for (std::string_view type : types) {
    const std::string t(type);
    if (::mount(device.c_str(), dir.c_str(), t.c_str(), kFlags, nullptr) == 0) return {};
    last = Error::Wrap(t + ": ", Error(std::strerror(errno)), ": ");
  }
  return Fail(*last);
}

Result<MountedDrive> Mount(const Drive& drive) {
  auto dir = platform::MkdirTemp("bootwright-*");
  if (!dir) return Fail(Error::Wrap("creating mount point: ", dir.error()));
  // A mounted file system brings its root directory's own mode, which
  // replaces the mount point's. Mounted one level down, the drive (and the
  // password hash on it) stays behind the 0700 temporary directory.
  const std::string mount_point = platform::JoinPath(*dir, "seed");
  if (auto m = platform::MkdirAll(mount_point, 0700); !m) {
    (void)platform::RemoveAll(*dir);
    return Fail(Error::Wrap("creating mount point: ", m.error()));
  }
  std::vector<std::string_view> types = {TypeName(drive.Type)};
  if (drive.Type == FileSystem::kUnknown) types = {"iso9660", "vfat"};
  if (auto m = mountAs(drive.Device, mount_point, types); !m) {
    (void)platform::RemoveAll(*dir);
    return Fail(Error::Wrap("mounting " + drive.Device + ": ", m.error()));
  }
  // Mounted, the drive stays open: the reading process may close it now.
  if (drive.Hold) drive.Hold->Let();
  return MountedDrive{mount_point, DriveRelease(*dir, mount_point, drive.Hold)};
}

DriveRelease::DriveRelease(std::string dir, std::string mount_point,
                           std::shared_ptr<ProbeHold> hold)
    : dir_(std::move(dir)), mount_point_(std::move(mount_point)), hold_(std::move(hold)) {}

DriveRelease::DriveRelease(DriveRelease&& other) noexcept
    : dir_(std::exchange(other.dir_, {})),
      mount_point_(std::exchange(other.mount_point_, {})),
      hold_(std::exchange(other.hold_, {})) {}

DriveRelease& DriveRelease::operator=(DriveRelease&& other) noexcept {
  if (this != &other) {
    (*this)();
    dir_ = std::exchange(other.dir_, {});
    mount_point_ = std::exchange(other.mount_point_, {});
    hold_ = std::exchange(other.hold_, {});
  }
  return *this;
}

DriveRelease::~DriveRelease() { (*this)(); }

void DriveRelease::operator()() {
  if (dir_.empty()) return;
  // A file still open below it (a program a backend left running) keeps
  // the file system busy: detached then, it goes once that file is closed,
  // and the directory can go now.
  if (::umount2(mount_point_.c_str(), 0) != 0 && errno == EBUSY) {
    (void)::umount2(mount_point_.c_str(), MNT_DETACH);
  }
  (void)platform::RemoveAll(dir_);
  dir_.clear();
  mount_point_.clear();
  hold_.reset();
}

}  // namespace bootwright::drive
