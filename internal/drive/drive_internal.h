// SPDX-License-Identifier: Apache-2.0
// The steps of Find and Mount, for drive.cc and its tests only: callers use
// drive.h.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "internal/drive/drive.h"
#include "internal/platform/error.h"
#include "internal/platform/fd.h"

namespace bootwright::drive {

inline constexpr char kSysClassBlock[] = "/sys/class/block";
inline constexpr char kDevDir[] = "/dev";
// How long the reads of all devices may take together. A device that does
// not answer by then (an empty floppy drive, a network block device whose
// server is gone) does not hold the boot.
inline constexpr std::chrono::milliseconds kProbeTimeout{3000};

// What one device showed.
struct Probe {
  std::string Name;    // its entry in the class directory: "vdb", "sr0"
  std::string Device;  // its node
  bool Answered = false;  // within the time
  bool NoMedium = false;  // an optical drive without a disc or with its tray open
  bool Missing = false;   // no node, or no device behind it
  Volume Found{};
};

// How a device tells its medium: CDROM_DRIVE_STATUS's answer for the open
// node, negative for a device that is no optical drive.
using DriveStatus = int (*)(int fd);
int cdromDriveStatus(int fd);

// The devices listed in class_dir that have a device number and a size
// other than 0, in the order of their names (as ls -v sorts them), their
// nodes in dev_dir (the kernel names a node after its entry, with "!" for
// "/").
std::vector<Probe> blockDevices(const std::string& class_dir, const std::string& dev_dir);

// Opens p.Device (without waiting for a medium) and reads what it holds,
// unless status says it is an optical drive without a disc or with its
// tray open; an optical drive is read from its last session.
// The node stays open in keep, when given.
void probe(Probe& p, DriveStatus status, platform::UniqueFd* keep = nullptr);

// Probes every device, each in a thread of its own in a process of their
// own, and gives them back once the choice cannot change any more (see
// choose) or timeout has passed; that process is then killed, and one held
// by a read that does not return is left behind, to end when the read
// does.
// When hold is given, that process stays in *hold, with the devices that
// answered open.
std::vector<Probe> probeAll(std::vector<Probe> devices, DriveStatus status,
                            std::chrono::milliseconds timeout,
                            std::shared_ptr<ProbeHold>* hold = nullptr);

// The drive by the order of preference among probes (in the order of
// their names: the first of several with the same label wins), or nullopt.
// decided, when given, tells whether the answer stands whatever the
// probes that have not answered yet show.
std::optional<Drive> choose(const std::vector<Probe>& probes, bool* decided = nullptr);

std::optional<Drive> find(const std::string& class_dir, const std::string& dev_dir,
                          DriveStatus status, std::chrono::milliseconds timeout);

// mount(2) of device on dir, read-only, nosuid, nodev, noexec, as each
// type in turn until one succeeds: the error of the last attempt, "%s: %w:
// %s" of its type, the system's reason and the empty text.
platform::Result<void> mountAs(const std::string& device, const std::string& dir,
                               const std::vector<std::string_view>& types);

}  // namespace bootwright::drive
