// SPDX-License-Identifier: Apache-2.0
// How render shows a password and an argument, for render.cc and its tests
// only: callers use render.h.
#pragma once

#include <string>
#include <string_view>

namespace bootwright::seed {

// "$6$..." for a hash "$6$salt$hash", "!" or "*" as they are, and "..." for
// anything else.
std::string hashKind(std::string_view hash);

// An argument as a shell would need it: as it is when it holds only safe
// characters, else in single quotes, and when it holds a byte that does not
// print (a control, one that is not UTF-8, a character such as U+009B) in
// $'...' with that byte as \xNN, so that plan.txt shown on a terminal
// cannot steer it.
std::string shellQuote(std::string_view arg);

}  // namespace bootwright::seed
