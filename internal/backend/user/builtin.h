// SPDX-License-Identifier: Apache-2.0
// The builtin user kind: the target account, its password hash and its SSH
// keys.
#pragma once

#include <string>
#include <vector>

#include "internal/backend/user/user.h"
#include "internal/cloudinit/userdata.h"
#include "internal/platform/error.h"
#include "internal/platform/machine.h"

namespace bootwright::backend::user {

class builtinBackend final : public Backend {
 public:
  explicit builtinBackend(std::string default_user)
      : defaultUser(std::move(default_user)) {}

  // Ensures the target account exists (useradd -m when missing), sets its
  // password when the hash differs from prev's, and merges the keys when the
  // list differs from prev's. Errors: "user %s: %w",
  // "user %s: setting password: %w", "user %s: adding ssh keys: %w", and
  // targetUsername's unwrapped. A user name or hash that could change what
  // useradd or chpasswd do is refused before any program runs. What either
  // program wrote is synced before Apply returns (see userDatabaseDir).
  Result<void> Apply(const cloudinit::UserData* next,
                     const cloudinit::UserData* prev) override;

  // next.User when given (digits and all), else the account whose uid is
  // defaultUser when that is numeric ("resolving default-user uid %s: %w"
  // when there is none), else defaultUser itself.
  Result<std::string> targetUsername(const cloudinit::UserData& next) const;

  // The configuration's default-user: an account name, or a numeric user id.
  std::string defaultUser;

  // The machine it works on (its accounts, programs and files, the home
  // directories too): New leaves this one.
  platform::Machine machine;

  // Where useradd and chpasswd keep the user database (passwd, shadow,
  // group), in machine.root; synced after either ran. Tests point it
  // elsewhere.
  std::string userDatabaseDir = "/etc";
};

// The safety checks Apply makes before any program runs: a target name that
// begins with "-" or holds ":", a line break or NUL; a hash that holds ":", a
// line break or NUL (the hash is never shown); a key entry that would write
// more than one line of authorized_keys, or a line of 64 KiB or more that the
// next read of the file would refuse ("ssh_authorized_keys entry N ...").
Result<void> checkName(const std::string& name);
Result<void> checkHash(const std::string& name, const std::string& hash);
Result<void> checkKeys(const std::vector<std::string>& keys);

}  // namespace bootwright::backend::user
