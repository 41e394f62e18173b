// SPDX-License-Identifier: Apache-2.0
// The system user database (getpwnam_r, getpwuid_r).
#pragma once

#include <sys/types.h>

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

// The id that the text uid names, read as LookupUserId reads it.
Result<uid_t> ParseUserId(const std::string& uid);

// The account whose user id is uid: "user: unknown userid N" when none.
Result<Account> LookupUid(uid_t uid);

// The id of the group named name: "group: unknown group NAME" when there is
// none.
Result<gid_t> LookupGroup(const std::string& name);

}  // namespace bootwright::platform
