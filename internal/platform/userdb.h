// The system user database (getpwnam_r, getpwuid_r).
#pragma once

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

}  // namespace bootwright::platform
