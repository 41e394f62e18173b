// SPDX-License-Identifier: Apache-2.0
#include "internal/cloudinit/datasource.h"
#include "internal/cloudinit/datasource_internal.h"

#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "internal/cloudinit/seed_file.h"
#include "internal/platform/files.h"
#include "internal/platform/process.h"

namespace bootwright::cloudinit {

using platform::Error;
using platform::Fail;

const Error ErrNoDataSource("no cloud-init data source found");

bool holdsNoMedium(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
  // O_NONBLOCK: an optical drive opens without a disc (and without closing
  // its tray); a drive that refuses even that says so with ENOMEDIUM.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return errno == ENOMEDIUM;
  // Any block device other than an optical drive fails the request.
  int status = ::ioctl(fd.get(), CDROM_DRIVE_STATUS, CDSL_CURRENT);
  return status == CDS_NO_DISC || status == CDS_TRAY_OPEN;
}

Result<std::string> findDevice(std::span<const std::string_view> candidates,
                               bool (*no_medium)(const std::string&)) {
  std::string looked_for;
  for (std::string_view candidate : candidates) {
    std::string path(candidate);
    if (platform::Exists(path) && !no_medium(path)) return path;
    if (!looked_for.empty()) looked_for += ' ';
    looked_for += path;
  }
  return Fail(Error::Wrap("", ErrNoDataSource, " (looked for [" + looked_for + "])"));
}

Result<std::string> findDevice() { return findDevice(candidateDevices, holdsNoMedium); }

bool DrivePresent() { return findDevice().has_value(); }

Result<void> mount(const std::string& device, const std::string& dir) {
  std::optional<Error> last;
  for (const char* type : {"iso9660", "vfat"}) {
    platform::Outcome o = platform::RunCommand(
        {.program = "mount",
         .args = {"-o", "ro,nosuid,nodev,noexec", "-t", type, device, dir}});
    if (!o.error) return {};
    last = Error::Wrap(std::string(type) + ": ", *o.error, ": " + o.output);
  }
  return Fail(*last);
}

Cleanup::Cleanup(std::string dir, std::string mount_point)
    : dir_(std::move(dir)), mount_point_(std::move(mount_point)) {}

Cleanup::Cleanup(Cleanup&& other) noexcept
    : dir_(std::exchange(other.dir_, {})),
      mount_point_(std::exchange(other.mount_point_, {})) {}

Cleanup& Cleanup::operator=(Cleanup&& other) noexcept {
  if (this != &other) {
    (*this)();
    dir_ = std::exchange(other.dir_, {});
    mount_point_ = std::exchange(other.mount_point_, {});
  }
  return *this;
}

Cleanup::~Cleanup() { (*this)(); }

void Cleanup::operator()() {
  if (dir_.empty()) return;
  // The unmount must happen even when a stop signal is ending the pass.
  platform::RunCommand({.program = "umount",
                        .args = {mount_point_},
                        .output = platform::Output::kDiscard,
                        .forward_stop_signals = false});
  (void)platform::RemoveAll(dir_);
  dir_.clear();
  mount_point_.clear();
}

bool mayHoldSeed(const std::string& node) {
  platform::UniqueFd fd(::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return true;  // cannot tell
  // An optical drive with a disc: a multi-session disc keeps its file
  // system at the last session's start, so no offset is certain.
  if (::ioctl(fd.get(), CDROM_DRIVE_STATUS, CDSL_CURRENT) >= 0) return true;
  unsigned char boot[512] = {};
  ssize_t n = ::pread(fd.get(), boot, sizeof boot, 0);
  if (n < 0) return true;
  if (n == sizeof boot) {
    // The boot sector's parameters, as the kernel's FAT driver requires
    // them before it mounts: a sector of 512 to 4096 bytes (a power of
    // two), clusters of a power of two sectors, reserved sectors, FATs,
    // and a media byte of 0xF0 or 0xF8 and above.
    const unsigned bytes = boot[11] | boot[12] << 8;
    const unsigned cluster = boot[13];
    const unsigned reserved = boot[14] | boot[15] << 8;
    const unsigned fats = boot[16];
    const unsigned media = boot[21];
    auto power_of_two = [](unsigned v) { return v != 0 && (v & (v - 1)) == 0; };
    if (power_of_two(bytes) && bytes >= 512 && bytes <= 4096 && power_of_two(cluster) &&
        reserved != 0 && fats != 0 && (media == 0xF0 || media >= 0xF8)) {
      return true;
    }
  }
  // ISO 9660's first volume descriptor, 32 KiB in: "CD001" after the type
  // byte, or High Sierra's "CDROM" after eight bytes.
  char descriptor[14] = {};
  n = ::pread(fd.get(), descriptor, sizeof descriptor, 32768);
  if (n < 0) return true;
  const std::string_view d(descriptor, static_cast<std::size_t>(n));
  return (d.size() >= 6 && d.substr(1, 5) == "CD001") ||
         (d.size() >= 14 && d.substr(9, 5) == "CDROM");
}

std::vector<std::string> uninitializedBlockDevices(const std::string& class_dir,
                                                   const std::string& udev_data_dir,
                                                   const std::string& dev_dir) {
  std::vector<std::string> waiting;
  auto names = platform::ListDir(class_dir);
  if (!names) return waiting;
  for (const std::string& name : *names) {
    const std::string dir = platform::JoinPath(class_dir, name);
    // "MAJOR:MINOR" and a line feed; a device without one has no node.
    auto number = platform::ReadFile(platform::JoinPath(dir, "dev"), 64);
    if (!number) continue;
    std::string n = std::move(*number);
    while (!n.empty() && (n.back() == '\n' || n.back() == ' ')) n.pop_back();
    if (n.empty() || n.find_first_not_of("0123456789:") != std::string::npos) continue;
    if (platform::Exists(platform::JoinPath(udev_data_dir, "b" + n))) continue;
    // No capacity, no file system to find: an unused loop device, a drive
    // without a medium. udevd may take seconds to reach such devices while
    // it handles the rest of the machine.
    auto size = platform::ReadFile(platform::JoinPath(dir, "size"), 64);
    if (size && (*size == "0\n" || *size == "0")) continue;
    // Nor on a device that holds neither of the two file systems a seed
    // can have (the root disk, an ext4 or swap partition): udevd reaches
    // those late when it starts late, as on Debian 13. The kernel names its
    // node after the sysfs entry (a name with "!" for "/").
    std::string node_name = name;
    std::replace(node_name.begin(), node_name.end(), '!', '/');
    if (!mayHoldSeed(platform::JoinPath(dev_dir, node_name))) continue;
    waiting.push_back(dir);
  }
  // The first drive the pass falls back to is found by its own node, which
  // the kernel makes: alone, its label link changes nothing (whatever its
  // label, the pass ends on it). With another device waited for, it is
  // waited for too, so that its label link cannot lose to that device's.
  static_assert(candidateDevices[2] == "/dev/sr0");
  if (waiting.size() == 1 && waiting[0] == platform::JoinPath(class_dir, "sr0")) waiting.clear();
  return waiting;
}

void waitForBlockDevices() {
  // udevd writes a device's database entry once it has handled the device
  // (its label link made), and at boot every block device usually has one
  // already: udevadm is started only for those that have none, and only
  // while udevd runs (its control socket is there) to handle them.
  std::vector<std::string> waiting =
      uninitializedBlockDevices(kSysClassBlock, kUdevDataDir, "/dev");
  if (waiting.empty() || !platform::Exists(kUdevControl)) return;
  std::vector<std::string> args = {"wait", "--initialized=yes", "--timeout=30"};
  args.insert(args.end(), waiting.begin(), waiting.end());
  // Bounded; a device still not handled then is simply not waited for.
  platform::RunCommand({.program = "udevadm", .args = std::move(args),
                        .output = platform::Output::kDiscard});
}

Result<Found> FindDataSource() {
  waitForBlockDevices();
  std::string device = TRY(findDevice());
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
  // From here every way out releases: a mount program ended by a stop
  // signal may have mounted the drive before it was ended, so even a failed
  // mount is followed by an unmount (which then fails, unheard).
  Cleanup release(*dir, mount_point);
  if (auto m = mount(device, mount_point); !m) {
    return Fail(Error::Wrap("mounting " + device + ": ", m.error()));
  }
  auto data = LoadFromDir(mount_point);
  if (!data) return Fail(data.error());  // released on the way out
  return Found{std::move(*data), std::move(release)};
}

Result<Data> LoadFromDir(const std::string& dir) {
  const std::string text = TRY(readSeedFile(platform::JoinPath(dir, "user-data"), "user-data"));
  UserData user = TRY(ParseUserData(text));
  Actions actions = TRY(ParseActions(text));
  NetworkConfig net;
  std::vector<NetworkNote> notes;
  std::string net_path = platform::JoinPath(dir, "network-config");
  if (platform::Exists(net_path)) net = TRY(LoadNetworkConfig(net_path, &notes));
  MetaData meta;
  std::string meta_path = platform::JoinPath(dir, "meta-data");
  if (platform::Exists(meta_path)) meta = TRY(LoadMetaData(meta_path));
  return Data{std::make_shared<const UserData>(std::move(user)),
              std::make_shared<const NetworkConfig>(std::move(net)),
              std::make_shared<const MetaData>(std::move(meta)), std::move(notes),
              std::make_shared<const Actions>(std::move(actions))};
}

}  // namespace bootwright::cloudinit
