// SPDX-License-Identifier: Apache-2.0
// The seed: found and mounted by drive, its files read here.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cloudinit/actions.h"
#include "internal/cloudinit/metadata.h"
#include "internal/cloudinit/network.h"
#include "internal/cloudinit/userdata.h"
#include "internal/drive/drive.h"
#include "internal/platform/error.h"

namespace bootwright::cloudinit {

// The result of reading a drive. The three records are always present in a
// Data built by LoadFromDir; MetaData is empty when the seed has no
// meta-data file.
struct Data {
  std::shared_ptr<const cloudinit::UserData> UserData{};
  std::shared_ptr<const cloudinit::NetworkConfig> NetworkConfig{};
  std::shared_ptr<const cloudinit::MetaData> MetaData{};
  // What network-config holds that the record does not apply (see
  // ReadNetworkConfig), for the pass to log.
  std::vector<NetworkNote> NetworkNotes{};
  // What user-data asks to be done: files, packages, commands. Absent in a
  // Data built by hand counts as nothing asked.
  std::shared_ptr<const cloudinit::Actions> Actions{};
};

// "no cloud-init data source found": drive::Find found no drive.
extern const platform::Error ErrNoDataSource;

// The order of preference of drive::Find, as the message of a pass that
// finds no drive names it.
inline constexpr std::array<std::string_view, 4> candidateDevices = {
    "/dev/disk/by-label/cidata",
    "/dev/disk/by-label/CIDATA",
    "/dev/sr0",
    "/dev/sr1",
};

// A seed read from its drive, which stays mounted until Release runs (or
// the record goes).
struct MountedSeed {
  cloudinit::Data Data{};
  drive::DriveRelease Release{};
};

// Finds the seed drive (drive::Find), mounts it read-only on a new
// temporary directory and reads it. No drive: "%w (looked for %v)" around
// ErrNoDataSource and candidateDevices. On failure nothing is left mounted
// or created.
Result<MountedSeed> FindDataSource();

// Reads user-data (required), network-config and meta-data (both optional)
// from dir.
Result<Data> LoadFromDir(const std::string& dir);

}  // namespace bootwright::cloudinit
