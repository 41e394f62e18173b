// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/system/custom.h"

#include "internal/backend/script/script.h"

namespace bootwright::backend::system {

// Passes a requested host name or package upgrade to the script as one CI_ variable per run; both
// Apply methods return before run when nothing is due.
Result<void> customBackend::run(const std::vector<std::string>& extra) const {
  return RunCustomScript(machine, "system", script, extra);
}

Result<void> customBackend::ApplyFQDN(const cloudinit::UserData* user,
                                      bool first_run) {
  // The null test comes first because the later operands dereference user.
  if (user == nullptr || !first_run || user->FQDN.empty()) return {};
  return run({"CI_FQDN=" + user->FQDN});
}

Result<bool> customBackend::ApplyPackageUpgrade(const cloudinit::UserData* user,
                                                bool already_applied) {
  if (user == nullptr || !user->PackageUpgrade || already_applied) return false;
  // A failed run returns its error here, so true means the script succeeded.
  TRY(run({"CI_PACKAGE_UPGRADE=true"}));
  return true;
}

}  // namespace bootwright::backend::system
