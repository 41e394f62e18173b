// SPDX-License-Identifier: Apache-2.0
// The steps of FindDataSource, for datasource.cc and its test only: callers
// use datasource.h.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "internal/platform/error.h"

namespace bootwright::cloudinit {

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
