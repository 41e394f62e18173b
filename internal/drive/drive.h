// SPDX-License-Identifier: Apache-2.0
// The seed drive: found by reading the labels of the machine's block
// devices, mounted read-only on a new temporary directory, released.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/drive/volume.h"
#include "internal/platform/error.h"

namespace bootwright::drive {

// The order of preference: a volume labelled "cidata", then one labelled
// "CIDATA" (labels compared byte for byte, each an ISO 9660 or FAT
// volume), then the optical drives sr0 and sr1 whatever they hold.
inline constexpr std::array<std::string_view, 2> kLabels = {"cidata", "CIDATA"};
inline constexpr std::array<std::string_view, 2> kOpticalDrives = {"sr0", "sr1"};

class ProbeHold;

// A device chosen: its node and the file system read on it (kUnknown for
// an optical drive whose disc holds neither). Hold, when set, keeps the
// devices open as the reads left them until the drive is mounted (see
// Mount); it takes no part in comparisons.
struct Drive {
  std::string Device;
  FileSystem Type = FileSystem::kUnknown;
  std::shared_ptr<ProbeHold> Hold{};
  bool operator==(const Drive& o) const { return Device == o.Device && Type == o.Type; }
};

// The process that read the devices, holding them open: a device that
// stays open between its read and its mount is not closed and opened again
// (an optical drive's last close unlocks its tray and drops what was read
// of it). Let() tells that process to close them and end; the destructor
// does so too, and then waits for it, or, while a device it reads has not
// answered (the choice was made without it), ends it without waiting. Made
// by Find only.
class ProbeHold {
 public:
  ProbeHold(int pid, int fd, bool answered) : pid_(pid), fd_(fd), answered_(answered) {}
  ProbeHold(const ProbeHold&) = delete;
  ProbeHold& operator=(const ProbeHold&) = delete;
  ~ProbeHold();
  void Let();

 private:
  int pid_;
  int fd_;
  bool answered_;
};

// The drive by the order of preference, among the block devices the kernel
// lists when it is called (in /sys/class/block, nodes in /dev): no wait for
// udevd, and a device that appears later is not found. An optical drive
// without a disc, or with its tray open, is passed over without a read. All
// devices are read at once, by a process of their own; one that has not
// answered within 3 s counts as absent.
std::optional<Drive> Find();

// Unmounts the drive (umount2, detached when busy) and removes its
// temporary directory, when called or destroyed, whichever comes first, so
// that it runs on every way out of the scope that holds it. Reports
// nothing. An empty one (the default, and what a move leaves behind) does
// nothing.
class DriveRelease {
 public:
  DriveRelease() = default;
  // dir: the temporary directory; mount_point: where the drive is mounted,
  // inside dir; hold: the reading process, waited for after the unmount.
  DriveRelease(std::string dir, std::string mount_point,
               std::shared_ptr<ProbeHold> hold = nullptr);
  DriveRelease(DriveRelease&& other) noexcept;
  DriveRelease& operator=(DriveRelease&& other) noexcept;
  DriveRelease(const DriveRelease&) = delete;
  DriveRelease& operator=(const DriveRelease&) = delete;
  ~DriveRelease();
  void operator()();

 private:
  std::string dir_;
  std::string mount_point_;
  std::shared_ptr<ProbeHold> hold_;
};

struct MountedDrive {
  std::string MountPoint;
  DriveRelease Release;
};

// Mounts drive read-only, nosuid, nodev, noexec (mount(2)) as the file
// system read on it, or, when none was, as iso9660 and then as vfat, on
// "seed" in a new 0700 directory "bootwright-*" of the temporary
// directory. Errors: "creating mount point: %w"; "mounting %s: %w" (the
// device) around "%s: %w: %s" of the last attempt: its type, the system's
// reason, and the empty text (mount(2) has no output; the kernel's own
// words, if any, are in its log). On failure nothing is left mounted or
// created.
platform::Result<MountedDrive> Mount(const Drive& drive);

}  // namespace bootwright::drive
