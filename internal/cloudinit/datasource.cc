// SPDX-License-Identifier: Apache-2.0
#include "internal/cloudinit/datasource.h"

#include <optional>
#include <string>
#include <utility>

#include "internal/cloudinit/seed_file.h"
#include "internal/platform/dirs.h"
#include "internal/platform/fd.h"
#include "internal/platform/path.h"
#include "internal/platform/process.h"
#include "internal/platform/read.h"
#include "internal/platform/replace.h"
#include "internal/platform/root.h"

namespace bootwright::cloudinit {

using platform::Error;
using platform::Fail;

// Compare with Is, not by message: FindDataSource wraps it and adds the devices it looked for.
const Error ErrNoDataSource("no cloud-init data source found");

Result<MountedSeed> FindDataSource() {
  std::optional<drive::Drive> found = drive::Find();
  if (!found) {
    std::string looked_for;
    for (std::string_view candidate : candidateDevices) {
      if (!looked_for.empty()) looked_for += ' ';
      looked_for += candidate;
    }
    return Fail(Error::Wrap("", ErrNoDataSource, " (looked for [" + looked_for + "])"));
  }
  drive::MountedDrive mounted = TRY(drive::Mount(*found));
  // From here on mounted holds the drive, so a failed load gives it up when the function returns.
  auto data = LoadFromDir(mounted.MountPoint);
  if (!data) return Fail(data.error());  // released on the way out
  // Release moves out together with the data, which hands the mount over to the caller.
  return MountedSeed{std::move(*data), std::move(mounted.Release)};
}

Result<Data> LoadFromDir(const std::string& dir) {
  // Read once and parsed twice, for the settings and for the actions, so both come from the same
  // bytes.
  const std::string text = TRY(readSeedFile(platform::JoinPath(dir, "user-data"), "user-data"));
  UserData user = TRY(ParseUserData(text));
  Actions actions = TRY(ParseActions(text));
  NetworkConfig net;
  std::vector<NetworkNote> notes;
  std::string net_path = platform::JoinPath(dir, "network-config");
  // Only an absent file is skipped; one that exists but cannot be read or parsed fails the whole
  // load.
  if (platform::Exists(net_path)) net = TRY(LoadNetworkConfig(net_path, &notes));
  MetaData meta;
  std::string meta_path = platform::JoinPath(dir, "meta-data");
  if (platform::Exists(meta_path)) meta = TRY(LoadMetaData(meta_path));
  // The values follow the order in which Data declares its members.
  return Data{std::make_shared<const UserData>(std::move(user)),
              std::make_shared<const NetworkConfig>(std::move(net)),
              std::make_shared<const MetaData>(std::move(meta)), std::move(notes),
              std::make_shared<const Actions>(std::move(actions))};
}

}  // namespace bootwright::cloudinit
