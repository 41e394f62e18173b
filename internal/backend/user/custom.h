// SPDX-License-Identifier: Apache-2.0
// The user kind "custom": the administrator's script creates the account
// from CI_ environment variables.
#pragma once

#include <string>
#include <utility>
#include <vector>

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

// The variables of what the first four (CI_USER, CI_PASSWORD, ...) do not
// hold, each only when the seed gives it: for the n-th users entry other than "default" (from 0)
// CI_USER_n_NAME, _GECOS, _HOMEDIR, _SHELL, _UID, _PRIMARY_GROUP, _SYSTEM,
// _NO_CREATE_HOME, _GROUPS (comma-separated), _SUDO (one rule a line),
// _LOCK_PASSWD, _PASSWORD (a crypt hash: clear text comes hashed) and
// _SSH_AUTHORIZED_KEYS (one a line), then CI_USERS (their number); for
// chpasswd CI_CHPASSWD_n_NAME and _PASSWORD (a hash), CI_CHPASSWD and
// CI_CHPASSWD_EXPIRE; CI_SSH_PWAUTH.
std::vector<std::string> accountEnv(const cloudinit::UserData& u);

}  // namespace bootwright::backend::user
