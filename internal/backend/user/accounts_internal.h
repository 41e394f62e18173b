// SPDX-License-Identifier: Apache-2.0
// The accounts of a seed beyond the one of user and password, for builtin.cc,
// accounts.cc and their tests only: callers use builtin.h.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/backend/user/builtin.h"
#include "internal/cloudinit/userdata.h"
#include "internal/platform/error.h"
#include "internal/platform/machine.h"

namespace bootwright::backend::user {

using platform::Result;

// Whether the seed configures the target account at all: it gives no users
// list, or one that holds "default", or it names or gives the account
// something (user, password, ssh_authorized_keys).
bool configuresTarget(const cloudinit::UserData& u);
// Whether it asks something of the target account: user, password or
// ssh_authorized_keys. A target that cannot be resolved fails the pass only
// then.
bool asksTarget(const cloudinit::UserData& u);
// Whether the target account is the machine's administrator: no users list,
// or one that holds "default".
bool isAdministrator(const cloudinit::UserData& u);

// What one account of the seed wants, and what of it changed since the
// previous pass.
struct AccountPlan {
  std::string name;
  // Settings used when the account is made (users entry, user mapping);
  // none: "useradd -m NAME".
  std::optional<cloudinit::Account> settings;
  // The groups to join; the optional ones are skipped when missing, the
  // others created.
  bool join = false;
  std::vector<std::string> groups;
  bool groups_optional = false;
  // The crypt hash to set, and whether it came from clear text and expires.
  bool set_password = false;
  std::string hash;
  bool expire = false;
  bool lock = false;
  bool set_keys = false;
  std::vector<std::string> keys;
};

// What a call changed, for the sync at its end.
struct Applied {
  bool created = false;   // an account or a home was made
  bool database = false;  // the account database was written
  std::vector<std::string> homes;
  std::string shown;      // the first account changed, as messages show it
};

// The plans: the target (name resolved), and each users entry.
AccountPlan targetPlan(const std::string& name, const cloudinit::UserData& next,
                       const cloudinit::UserData* prev, const AdminRights& admin);
std::vector<AccountPlan> entryPlans(const cloudinit::UserData& next,
                                    const cloudinit::UserData* prev);

// Checks a plan before any program runs, then carries it out: the account
// (made when missing), its home, groups, password, expiry, lock and keys.
// Errors: "user %s: %w" and the step's own ("user %s: joining groups: %w",
// "user %s: setting password: %w", "user %s: expiring password: %w",
// "user %s: locking password: %w", "user %s: adding ssh keys: %w").
Result<void> applyPlan(const platform::Machine& machine, const std::string& database_dir,
                       const AccountPlan& plan, Applied* done);

// A group name as groupadd takes it, and a sudo rule as one line of the
// sudoers file ("user %s: sudo rule %d ..." otherwise).
Result<void> checkGroup(const std::string& account, const std::string& group);
Result<void> checkSudoRule(const std::string& account, std::size_t n,
                           const std::string& rule);

// Every sudo rule the seed gives, checked as checkSudoRule does.
Result<void> checkSudoRules(const cloudinit::UserData& u);

// The sudoers lines ("NAME RULE") of the seed's accounts, target first;
// *optional tells whether all of them come from the configured defaults.
std::vector<std::string> sudoLines(const std::string& target,
                                   const cloudinit::UserData& u,
                                   const AdminRights& admin, bool* optional);

// The password lines of chpasswd that changed ("NAME:HASH"), and the names
// whose password came from clear text; the RANDOM ones are skipped and
// logged.
struct PasswordPlan {
  std::vector<std::pair<std::string, std::string>> set;
  std::vector<std::string> expire;
};
PasswordPlan passwordPlan(const cloudinit::UserData& next, const cloudinit::UserData* prev);

// Whether the seed expires passwords set from clear text (chpasswd's
// expire, true when not given).
bool expires(const cloudinit::UserData& u);

}  // namespace bootwright::backend::user
