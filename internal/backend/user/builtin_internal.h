// SPDX-License-Identifier: Apache-2.0
// The steps of builtinBackend::Apply and the merging of authorized keys, for
// builtin.cc and its tests only: callers use builtin.h.
#pragma once

#include <time.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cloudinit/userdata.h"
#include "internal/platform/error.h"
#include "internal/platform/machine.h"
#include "internal/platform/root.h"
#include "internal/platform/userdb.h"

namespace bootwright::backend::user {

using platform::Result;

// The steps below look up accounts, run programs and reach files (paths in
// machine.root) on the machine they are given.

// Whether text is a non-empty run of the ASCII digits 0 to 9.
bool isNumeric(std::string_view text);

// The account named name, created with "useradd -m NAME" when the lookup
// fails ("useradd: %w: %s" with the captured output), then looked up again;
// *created (when given) is set once useradd has succeeded. name must not
// begin with "-".
Result<platform::Account> ensureUser(const platform::Machine& machine,
                                     const std::string& name,
                                     bool* created = nullptr);

// Gives an existing account whose home directory is missing the home that
// "useradd -m" makes: "mkhomedir_helper NAME" (the skeleton, the account's
// owner; "mkhomedir_helper: %w: %s" on failure), and sets *made (when
// given). It is what a pass cut short while useradd ran leaves: useradd
// writes the account database first and makes the home after it, so a
// power cut between the two leaves an account the next pass finds, without
// a home. Nothing runs when the home exists, or the account names none.
Result<void> ensureHome(const platform::Machine& machine, const std::string& name,
                        const platform::Account& account, bool* made = nullptr);

// Runs "chpasswd -e" with the line "NAME:HASH\n" on its standard input
// ("chpasswd: %w: %s" on failure). Neither may hold ":", a line break or NUL.
Result<void> set_password(const platform::Machine& machine, const std::string& name,
                         const std::string& hash);

// prev's Password and SSHAuthorizedKeys; empty when prev is absent.
std::string prevPassword(const cloudinit::UserData* prev);
const std::vector<std::string>& prevKeys(const cloudinit::UserData* prev);

// Adds to HOME/.ssh/authorized_keys the keys whose identity is not there
// yet, after the lines it holds, creating .ssh (0700) and the file (0600)
// when missing. The file is replaced whole (platform::FileReplacement, the
// old mode kept), so that a power cut leaves the old keys or all the new
// ones, never a key cut short. .ssh is handed over to the account on every
// call, the file only when a key was added.
// Nothing under the home directory is reached through a symbolic link, and
// a key file that is not a regular file with a single link is refused. An
// entry holding a line feed, carriage return or NUL byte, or one of
// platform::kMaxLineBytes or more, fails the call before anything is done;
// so does, before anything is appended, a file that would grow beyond
// kMaxKeyFileBytes. Errors come back unwrapped.
Result<void> addAuthorizedKeys(const platform::Machine& machine,
                               const platform::Account& account,
                               const std::vector<std::string>& keys);

// The largest authorized_keys that is read: the file lies in the account's
// own home, where its owner can make it any size.
inline constexpr std::size_t kMaxKeyFileBytes = 4 << 20;

// The trimmed, non-blank lines of the file name in the open directory dir
// (not followed when it is a symbolic link; refused unless a regular file
// with a single link, and beyond kMaxKeyFileBytes); path names it in errors.
// A missing file has no lines.
Result<std::vector<std::string>> readLines(int dir, const std::string& name,
                                           const std::string& path);

// The first two white-space separated fields of a trimmed key line joined by
// one space, or the whole line when it has fewer than two.
std::string keyIdentity(std::string_view line);

// Removes the lock files of the user database in dir (passwd.lock,
// shadow.lock, group.lock, gshadow.lock, subuid.lock, subgid.lock) that are
// regular files last changed before boot_time, and logs each one removed.
// useradd and its kin take a lock by a file holding their process id and
// give up while a process of that id lives; a lock that a power cut left
// names a process of an earlier boot, whose id may belong to another
// process now, and would fail every account program of every boot.
void removeStaleLocks(const platform::Root& root, const std::string& dir, time_t boot_time);
// When this boot began, by the real-time clock.
time_t bootTime();

}  // namespace bootwright::backend::user
