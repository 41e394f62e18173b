// SPDX-License-Identifier: Apache-2.0
// The steps of FindDataSource, for datasource.cc and its test only: callers
// use datasource.h.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/error.h"

namespace bootwright::cloudinit {

// Where the kernel lists the block devices, and where udevd keeps its
// database entry ("b" and the device's number) of each device it handled.
inline constexpr char kSysClassBlock[] = "/sys/class/block";
inline constexpr char kUdevDataDir[] = "/run/udev/data";
inline constexpr char kUdevControl[] = "/run/udev/control";

// Whether the block device node may hold a seed's file system, by its
// first bytes: a FAT boot sector that the kernel would mount, or an ISO 9660
// volume descriptor. An optical drive with a disc, and a node that cannot be
// opened or read, may.
bool mayHoldSeed(const std::string& node);
// The entries of class_dir (disks and partitions) that have a device number
// but no database entry in udev_data_dir yet, a size other than 0, and a node
// in dev_dir that may hold a seed: udevd has not handled them, so their label
// links may still be missing. None when sr0 would be the only one: the pass
// falls back to /dev/sr0 by its node, whatever its label.
std::vector<std::string> uninitializedBlockDevices(const std::string& class_dir,
                                                   const std::string& udev_data_dir,
                                                   const std::string& dev_dir);
// Waits (at most 30 s, with "udevadm wait --initialized=yes") for the block
// devices that udevd has not handled yet, when udevd runs. Starts no
// program when every device is handled, as at almost every boot.
void waitForBlockDevices();

// The first of candidateDevices that exists and does not lack a medium.
platform::Result<std::string> findDevice();
// The same over the given candidates, with no_medium telling which of those
// that exist count as absent.
platform::Result<std::string> findDevice(std::span<const std::string_view> candidates,
                                         bool (*no_medium)(const std::string&));
// Whether path is a drive without a medium in it: an optical drive whose
// tray is empty or open, or a removable drive whose open fails with
// ENOMEDIUM. Anything else (no block device, a disk, a drive with a disc, a
// drive that cannot tell) counts as holding one, so that mounting it says
// what is wrong.
bool holdsNoMedium(const std::string& path);
// Mounts device read-only (nosuid, nodev, noexec) on dir, as iso9660 and
// then as vfat; the failure of the last attempt is the one returned.
platform::Result<void> mount(const std::string& device, const std::string& dir);

}  // namespace bootwright::cloudinit
