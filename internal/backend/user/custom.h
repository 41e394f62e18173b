// SPDX-License-Identifier: Apache-2.0
// The user kind "custom": the administrator's script creates the account
// from CI_ environment variables.
#pragma once

#include <string>
#include <utility>

#include "internal/backend/user/user.h"
#include "internal/platform/machine.h"

namespace bootwright::backend::user {

class customBackend final : public Backend {
 public:
  explicit customBackend(std::string script) : script(std::move(script)) {}

  // Runs the script on every call with a present next record, with the user
  // name, the password hash and the keys (one per line). prev is never
  // looked at, and no default user stands in for a missing name.
  Result<void> Apply(const cloudinit::UserData* next,
                     const cloudinit::UserData* prev) override;

  // The program to run; without a slash it is looked up through PATH.
  std::string script;

  // The machine the script runs on: New leaves this one.
  platform::Machine machine;
};

}  // namespace bootwright::backend::user
