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

  // The program to run; without a slash it is looked up through PATH.
  std::string script;

  // The machine the script runs on: New leaves this one.
  platform::Machine machine;

 private:
  Result<void> run(const std::vector<std::string>& extra) const;
};

}  // namespace bootwright::backend::system
