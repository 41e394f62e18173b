// SPDX-License-Identifier: Apache-2.0
// The password rule of the check, for check.cc and its tests only: callers
// use check.h.
#pragma once

#include <string>

namespace bootwright::seed {

// Whether password reads as a crypt hash (or a locked one: "!", "*", "!"
// in front of a hash), as libxcrypt's crypt_checksalt tells; *why says what
// it is instead.
bool isCryptHash(const std::string& password, std::string* why);

}  // namespace bootwright::seed
