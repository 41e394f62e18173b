// SPDX-License-Identifier: Apache-2.0
// The run state: what the last successful pass recorded.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "internal/cloudinit/network.h"
#include "internal/cloudinit/userdata.h"
#include "internal/platform/error.h"

namespace bootwright::state {

using platform::Result;

struct State {
  // True only when no state file existed when this pass loaded the state.
  // Never written, never read.
  bool FirstRun = false;
  std::shared_ptr<const cloudinit::UserData> UserData{};            // user_data
  std::shared_ptr<const cloudinit::NetworkConfig> NetworkConfig{};  // network_config
  bool PackageUpgradeApplied = false;  // package_upgrade_applied
};

// A missing file gives a first-run state. A symbolic link at path is
// followed, but only a regular file within yaml::kMaxFileBytes is read
// ("reading state %s: %w" around "read PATH: not a regular file", say).
Result<State> Load(const std::string& path);

// Replaces the file whole: a new hidden temporary file beside it
// (platform::FileReplacement, which first removes those a cut save left)
// written with mode 0600 and fsynced, renamed over PATH, and the directory
// fsynced; a directory it creates is synced into its parent. A file that
// already holds exactly this state, as a regular file of mode 0600 owned by
// this user, is left as it is: an unchanged pass writes nothing to the disk.
Result<void> Save(const std::string& path, const State& s);
// The text Save writes for s, or the error Save would fail with ("encoding
// state: %w", for a state beyond the size limit). What a pass will save is
// known before it applies anything, so it can fail first and, when nothing
// changes the state in between, save that same text with SaveEncoded.
Result<std::string> EncodeForSave(const State& s);
Result<void> SaveEncoded(const std::string& path, std::string_view text);

}  // namespace bootwright::state
