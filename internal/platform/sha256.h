// SPDX-License-Identifier: Apache-2.0
// SHA-256 (FIPS 180-4), for telling contents apart by a short text: what
// plan.txt shows of a file's content, and how a pass tells whether a file it
// wrote was changed since.
#pragma once

#include <string>
#include <string_view>

namespace bootwright::platform {

// The digest of data as 64 lower-case hex digits.
std::string Sha256Hex(std::string_view data);

}  // namespace bootwright::platform
