// SPDX-License-Identifier: Apache-2.0
// The system kind "custom": the administrator's script sets the host name
// and upgrades the packages, told what to do by CI_ environment variables.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "internal/backend/system/system.h"
#include "internal/platform/machine.h"

namespace bootwright::backend::system {

class customBackend final : public Backend {
 public:
  explicit customBackend(std::string script) : script(std::move(script)) {}

  // On the first pass only, when the user data names an fqdn: runs the
  // script with CI_FQDN.
  Result<void> ApplyFQDN(const cloudinit::UserData* user,
                         bool first_run) override;
  // While an upgrade is requested and not yet applied: runs the script with
  // CI_PACKAGE_UPGRADE=true; a successful run counts as applied.
  Result<bool> ApplyPackageUpgrade(const cloudinit::UserData* user,
                                   bool already_applied) override;

  // The write_files entries of the stage that are new or changed since the
  // last successful run (their records say so), in one run: CI_WRITE_FILES
  // (the number of entries), then for each entry N from 1
  // CI_WRITE_FILE_N_PATH, CI_WRITE_FILE_N_CONTENT (the path of a file that
  // holds the decoded content, mode 0600 in a directory of mode 0700 that
  // is removed after the run: a content never goes into the environment),
  // CI_WRITE_FILE_N_OWNER, CI_WRITE_FILE_N_PERMISSIONS (four octal digits),
  // CI_WRITE_FILE_N_APPEND and CI_WRITE_FILE_N_DEFER (true or false). A
  // successful run records the entries (their digests, no content).
  Result<void> ApplyWriteFiles(std::span<const cloudinit::WriteFile> files, bool deferred,
                               std::vector<state::WrittenFile>* written) override;
  // CI_PACKAGES (the packages not installed yet, "NAME[=VERSION]"
  // separated by single spaces; empty for an update alone) and
  // CI_PACKAGE_UPDATE=true when the lists are to be refreshed; a
  // successful run counts as installed.
  Result<bool> ApplyPackages(const PackageRequest& request) override;
  // CI_RUNCMD (the number of commands), then for each command N from 1
  // either CI_RUNCMD_N_SHELL (the text, for "sh -c") or CI_RUNCMD_N_ARGC
  // and CI_RUNCMD_N_ARG_1, CI_RUNCMD_N_ARG_2, ... (the argument vector).
  Result<bool> ApplyRunCmd(std::span<const cloudinit::Command> commands,
                           const std::function<Result<void>()>& before_first) override;

  // The program to run; without a slash it is looked up through PATH.
  std::string script;

  // The machine the script runs on: New leaves this one.
  platform::Machine machine;

 private:
  Result<void> run(const std::vector<std::string>& extra) const;
};

}  // namespace bootwright::backend::system
