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

struct Applied;

// The configured rights of the target account when it is the machine's
// administrator (the configuration's default-groups and default-sudo).
struct AdminRights {
  // Comma-separated groups it joins, those that exist.
  std::string groups = "sudo";
  // A sudo rule, "none", or "auto": "ALL=(ALL) NOPASSWD:ALL" when the seed
  // gives the account keys and no password (there is none to type), none
  // otherwise (the sudo group asks for it). A seed that asks nothing of the
  // account grants it nothing.
  std::string sudo = "auto";
};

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

  // The target account's rights as administrator.
  AdminRights admin{};
  // The one sudoers file of the seed's rules, replaced whole after
  // "visudo -cf" passed it; it is written only where sudo is installed
  // (sudoersConfig exists) and removed when no rule is left.
  std::string sudoersFile = "/etc/sudoers.d/90-bootwright";
  std::string sudoersConfig = "/etc/sudoers";
  // The SSH server's drop-in for ssh_pwauth: read before the others, so
  // its value wins (the server takes the first it reads).
  std::string sshdDropIn = "/etc/ssh/sshd_config.d/00-bootwright.conf";

 private:
  Result<void> applyTarget(const cloudinit::UserData& next,
                           const cloudinit::UserData* prev, std::string* target,
                           Applied* done) const;
  Result<void> applySudo(const std::string& target, const cloudinit::UserData& next,
                         const cloudinit::UserData* prev) const;
  Result<void> applySSHPwauth(const cloudinit::UserData& next,
                              const cloudinit::UserData* prev) const;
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
