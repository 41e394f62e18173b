// SPDX-License-Identifier: Apache-2.0
// The system user database (getpwnam_r, getpwuid_r).
#pragma once

#include <functional>
#include <string>

#include "internal/platform/error.h"

namespace bootwright::platform {

// One account. Ids are decimal strings.
struct Account {
  std::string name{};
  std::string uid{};
  std::string gid{};
  std::string home{};
};

// "user: unknown user NAME" when there is no such account.
Result<Account> LookupUser(const std::string& name);

// "user: unknown userid UID" when no account has that id; uid must be a
// decimal number.
Result<Account> LookupUserId(const std::string& uid);

// While one lives, LookupUser and LookupUserId ask the given functions
// instead of the system's user database: a dry run sees the accounts of the
// machine it models. Not nested, not for threads.
class ScopedUserDatabase {
 public:
  ScopedUserDatabase(std::function<Result<Account>(const std::string&)> by_name,
                     std::function<Result<Account>(const std::string&)> by_uid);
  ~ScopedUserDatabase();
  ScopedUserDatabase(const ScopedUserDatabase&) = delete;
  ScopedUserDatabase& operator=(const ScopedUserDatabase&) = delete;

 private:
  std::function<Result<Account>(const std::string&)> by_name_;
  std::function<Result<Account>(const std::string&)> by_uid_;
};

}  // namespace bootwright::platform
