// SPDX-License-Identifier: Apache-2.0
// The system family: the contract every kind fulfils, and selection.
#pragma once

#include <memory>
#include <string>

#include "internal/cloudinit/userdata.h"
#include "internal/platform/error.h"

namespace bootwright::backend::system {

using platform::Result;

class Backend {
 public:
  virtual ~Backend() = default;
  // Acts only when user is present, first_run is true and FQDN is not empty.
  virtual Result<void> ApplyFQDN(const cloudinit::UserData* user,
                                 bool first_run) = 0;
  // Acts only when user is present, PackageUpgrade is true and
  // already_applied is false; gives whether the upgrade now counts as
  // applied. An error means not applied.
  virtual Result<bool> ApplyPackageUpgrade(const cloudinit::UserData* user,
                                           bool already_applied) = 0;
};

// The kind "none": does nothing, and an upgrade never counts as applied.
class noneBackend final : public Backend {
 public:
  Result<void> ApplyFQDN(const cloudinit::UserData*, bool) override { return {}; }
  Result<bool> ApplyPackageUpgrade(const cloudinit::UserData*, bool) override {
    return false;
  }
};

// "system: unknown backend %q" for a kind outside the family's.
Result<std::unique_ptr<Backend>> New(const std::string& kind,
                                     const std::string& script);

}  // namespace bootwright::backend::system
