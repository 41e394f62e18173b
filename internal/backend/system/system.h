// SPDX-License-Identifier: Apache-2.0
// The system family: the contract every kind fulfils, and selection.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "internal/cloudinit/actions.h"
#include "internal/cloudinit/userdata.h"
#include "internal/platform/error.h"
#include "internal/state/state.h"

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

  // What user-data's write_files, packages, package_update and runcmd ask.
  // A kind that does not override one does nothing, and nothing counts as
  // done: the kind "none".

  // The entries of files whose Defer is deferred (the boot stage writes the
  // others, the final stage these). *written is what the state records of
  // every entry, and is left recording what the entries of files now are:
  // one record for each entry of files, in its order (an entry of the
  // other stage keeps its record).
  virtual Result<void> ApplyWriteFiles(std::span<const cloudinit::WriteFile> files,
                                       bool deferred,
                                       std::vector<state::WrittenFile>* written) {
    (void)files, (void)deferred, (void)written;
    return {};
  }

  struct PackageRequest {
    std::vector<cloudinit::Package> install;  // not installed yet
    bool update = false;       // refresh the package lists first
    bool lists_fresh = false;  // this stage's upgrade refreshed them already
  };
  // Gives whether the request is done: the packages installed (and the
  // lists refreshed).
  virtual Result<bool> ApplyPackages(const PackageRequest& request) {
    (void)request;
    return false;
  }

  // Runs the commands in their order. before_first runs once, right before
  // the first command starts (the pass records there that the list ran);
  // its failure runs nothing. Gives whether they ran; a command that failed
  // fails the call once the others have run.
  virtual Result<bool> ApplyRunCmd(std::span<const cloudinit::Command> commands,
                                   const std::function<Result<void>()>& before_first) {
    (void)commands, (void)before_first;
    return false;
  }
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
