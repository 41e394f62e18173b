// SPDX-License-Identifier: Apache-2.0
// The user family: the contract every kind fulfils, and selection.
#pragma once

#include <memory>
#include <string>

#include "internal/cloudinit/userdata.h"
#include "internal/platform/error.h"

namespace bootwright::backend::user {

using platform::Result;

class Backend {
 public:
  virtual ~Backend() = default;
  // next and prev may be null (absent). With next absent: success, nothing
  // done. Errors carry no family context; the pass driver adds it.
  virtual Result<void> Apply(const cloudinit::UserData* next,
                             const cloudinit::UserData* prev) = 0;
};

class noneBackend final : public Backend {
 public:
  Result<void> Apply(const cloudinit::UserData*,
                     const cloudinit::UserData*) override {
    return {};
  }
};

// "user: unknown backend %q" for a kind outside the family's. The script
// goes only to the custom kind, the default user only to the builtin kind.
Result<std::unique_ptr<Backend>> New(const std::string& kind,
                                     const std::string& script,
                                     const std::string& default_user);

// The same, with the administrator's rights for the builtin kind
// (default-groups, default-sudo).
Result<std::unique_ptr<Backend>> New(const std::string& kind,
                                     const std::string& script,
                                     const std::string& default_user,
                                     const std::string& admin_groups,
                                     const std::string& admin_sudo);

}  // namespace bootwright::backend::user
