// SPDX-License-Identifier: Apache-2.0
// Handing a file or directory over to an account through its descriptor.
#pragma once

#include <string_view>

#include "internal/platform/error.h"
#include "internal/platform/userdb.h"

namespace bootwright::backend::user {

// Sets the owner and group of the open file fd to the account's ids, retrying
// while a signal interrupts the call; path only names the file in errors.
// The all-ones id, which the call would read as "leave unchanged", fails
// before anything changes, with "invalid user id %q" or "invalid group id %q"
// around the id in decimal; a failure of the call itself reads
// "chown PATH: <reason>".
platform::Result<void> chown(int fd, std::string_view path,
                             const platform::Account& account);

}  // namespace bootwright::backend::user
