// SPDX-License-Identifier: Apache-2.0
// The system user database (getpwnam_r, getpwuid_r).
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "internal/platform/error.h"

namespace bootwright::platform {

// One account, as the user database gives it.
struct Account {
  std::string name{};
  uid_t uid = 0;
  gid_t gid = 0;
  std::string home{};
};

// "user: unknown user NAME" when there is no such account.
Result<Account> LookupUser(const std::string& name);

// The account whose user id the text uid names. The text must be ASCII
// decimal digits only (leading zeros allowed, no sign, no space) and name a
// value of uid_t other than the all-ones (uid_t)-1, which is no id; any other
// text fails with "user: invalid userid %q". "user: unknown userid N" (N the
// id in decimal, without leading zeros) when no account has that id.
Result<Account> LookupUserId(const std::string& uid);

// While one lives, LookupUser and LookupUserId ask the given functions
// instead of the system's user database: a dry run sees the accounts of the
// machine it models. LookupUserId still reads the text itself and hands
// by_uid the id. Not nested, not for threads.
class ScopedUserDatabase {
 public:
  ScopedUserDatabase(std::function<Result<Account>(const std::string&)> by_name,
                     std::function<Result<Account>(uid_t)> by_uid);
  ~ScopedUserDatabase();
  ScopedUserDatabase(const ScopedUserDatabase&) = delete;
  ScopedUserDatabase& operator=(const ScopedUserDatabase&) = delete;

 private:
  std::function<Result<Account>(const std::string&)> by_name_;
  std::function<Result<Account>(uid_t)> by_uid_;
};

}  // namespace bootwright::platform
