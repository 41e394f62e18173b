// SPDX-License-Identifier: Apache-2.0
// The run state: what the last successful pass recorded.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cloudinit/network.h"
#include "internal/cloudinit/userdata.h"
#include "internal/platform/error.h"

namespace bootwright::state {

using platform::Result;

// A write_files entry a pass wrote: its path, the digest of the entry
// (path, content, owner, mode, append) and the digest of the whole file as
// the write left it, by which a later pass tells whether someone changed
// the file since. Digests are SHA-256 in hex; an empty Content digest says
// the file could not be read back.
struct WrittenFile {
  std::string Path{};     // path
  std::string Entry{};    // entry
  std::string Content{};  // content

  bool operator==(const WrittenFile&) const = default;
};

struct State {
  // True only when no state file existed when this pass loaded the state.
  // Never written, never read.
  bool FirstRun = false;
  std::shared_ptr<const cloudinit::UserData> UserData{};            // user_data
  std::shared_ptr<const cloudinit::NetworkConfig> NetworkConfig{};  // network_config
  bool PackageUpgradeApplied = false;  // package_upgrade_applied
  // The rest is written only when not empty, so that a state of a seed
  // without write_files, packages, package_update and runcmd reads and
  // writes as it always did.
  std::vector<WrittenFile> WrittenFiles{};       // written_files
  std::vector<std::string> InstalledPackages{};  // installed_packages: "NAME[=VERSION]"
  // The instance whose package lists package_update refreshed, and whose
  // runcmd list was started (recorded before its first command runs).
  std::string PackageUpdateInstance{};  // package_update_instance
  std::string RunCmdInstance{};         // runcmd_instance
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
