// SPDX-License-Identifier: Apache-2.0
// What a first (or next) pass would write and run, without running it.
#pragma once

#include <optional>
#include <string>

#include "internal/platform/error.h"

namespace bootwright::seed {

using platform::Result;

struct Rendered {
  // The text of plan.txt.
  std::string plan;
  // The error a pass would stop on, if it would.
  std::optional<platform::Error> stopped;
};

// Runs the apply steps of a pass of both stages, with the builtin kinds of
// every family, on the seed's files in seed_dir, against the machine that
// root stands for: the files land under root (the unit files, resolved.conf,
// /etc/hostname, /etc/hosts and the account's authorized_keys), where the
// backends edit root's copy of a file when there is one and find the
// accounts of root/etc/passwd. No program runs: each is recorded in
// root/plan.txt, a password hash only as its kind, and useradd counts as
// having made the account (home root/home/NAME, owned by the caller).
// Every path is resolved inside root as if root were "/": ".." stops at
// root, and a symbolic link in root (an absolute one too) leads to a file
// under root, never out of it; so does a home directory in root/etc/passwd.
// state_path, when not empty, is the state file the pass starts from.
// Errors are those of reading the seed or the state, or of writing plan.txt.
Result<Rendered> Render(const std::string& seed_dir, const std::string& root,
                        const std::string& state_path);

}  // namespace bootwright::seed
