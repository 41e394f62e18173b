// SPDX-License-Identifier: Apache-2.0
// Passwords of a seed: telling a crypt hash from clear text, and hashing
// clear text at boot so that nothing after the pass's start sees it.
#pragma once

#include <string>
#include <string_view>

#include "internal/platform/error.h"

namespace bootwright::cloudinit {

struct UserData;

// Whether text reads as a crypt hash that chpasswd -e can store as it is:
//   - "$ID$..." for a method libxcrypt knows (1, 2a, 2b, 2x, 2y, 3, 5, 6, 7,
//     gy, md5, sha1, y), with its parameters (rounds=N, cost) and salt and a
//     non-empty checksum, all of the crypt alphabet, that crypt_checksalt
//     does not call invalid;
//   - a traditional DES hash: 13 characters of the crypt alphabet; an
//     extended one: "_" and 19 of them;
//   - a locked or empty form: "*", or "!" in front of any of these (also
//     "!" alone).
// Every other text is clear text. crypt_checksalt alone cannot tell: it
// calls DES, the other legacy methods and clear text alike "legacy".
bool IsCryptHash(std::string_view text);

// A new crypt hash of clear with the system's preferred method
// (crypt_gensalt with a null prefix, then crypt); "hashing a password: %w"
// when libxcrypt fails.
platform::Result<std::string> HashClearText(const std::string& clear);

// Whether hash is a crypt hash of clear (crypt with hash as its setting).
bool MatchesHash(const std::string& clear, const std::string& hash);

// The hash to set and record for clear: previous when it is a hash of clear,
// so that an unchanged password keeps its hash from pass to pass, else a new
// one.
platform::Result<std::string> HashFor(const std::string& clear,
                                      const std::string& previous);

// Hashes every clear-text password of next (password when it is clear text,
// plain_text_passwd, passwd and hashed_passwd that are not hashes, and the
// clear-text entries of chpasswd), keeping prev's hash of the same account
// where it still matches. The clear texts stay in next for the custom user
// backend, which is handed them as the seed wrote them; the state and the
// builtin backend see only the hashes.
platform::Result<void> HashClearTexts(UserData* next, const UserData* prev);

// u as the state file records it, and reads it back: a clear-text
// password as its hash (empty when none was made), the other clear texts
// left out.
UserData AsRecorded(const UserData& u);

}  // namespace bootwright::cloudinit
