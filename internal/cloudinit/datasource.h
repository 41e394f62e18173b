// SPDX-License-Identifier: Apache-2.0
// Locating, mounting, reading and releasing the seed drive.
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
  std::vector<NetworkNote> network_notes{};
  // What user-data asks to be done: files, packages, commands. Absent in a
  // Data built by hand counts as nothing asked.
  std::shared_ptr<const cloudinit::Actions> Actions{};
};

// "no cloud-init data source found": no candidate device exists, or every one
// that does is a drive without a medium.
extern const platform::Error ErrNoDataSource;

inline constexpr std::array<std::string_view, 4> candidateDevices = {
    "/dev/disk/by-label/cidata",
    "/dev/disk/by-label/CIDATA",
    "/dev/sr0",
    "/dev/sr1",
};

// The release of a mounted drive: unmounts it and removes the mount point
// when called or destroyed, whichever comes first, so that it runs on every
// way out of the scope that holds it. Reports nothing. An empty one (the
// default, and what a move leaves behind) does nothing.
class Cleanup {
 public:
  Cleanup() = default;
  // dir: the temporary directory; mount_point: where the drive is mounted,
  // inside dir.
  Cleanup(std::string dir, std::string mount_point);
  Cleanup(Cleanup&& other) noexcept;
  Cleanup& operator=(Cleanup&& other) noexcept;
  Cleanup(const Cleanup&) = delete;
  Cleanup& operator=(const Cleanup&) = delete;
  ~Cleanup();
  void operator()();

 private:
  std::string dir_;
  std::string mount_point_;
};

struct Found {
  Data data{};
  Cleanup cleanup{};
};

// Finds the first candidate device, mounts it read-only on a new temporary
// directory and reads it. On failure nothing is left mounted or created.
Result<Found> FindDataSource();

// Whether FindDataSource would find a device to mount: a candidate device
// exists and is not a drive without a medium. Mounts and reads nothing.
bool DrivePresent();

// Reads user-data (required), network-config and meta-data (both optional)
// from dir.
Result<Data> LoadFromDir(const std::string& dir);

}  // namespace bootwright::cloudinit
