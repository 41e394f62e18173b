// SPDX-License-Identifier: Apache-2.0
// The machine a backend works on: where its files are, how its programs are
// run and where its accounts are found. A pass works on this machine (a
// Machine as it is made); bootwright-seed render hands the backends one
// that stands for a directory, whose programs are only recorded.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "internal/platform/error.h"
#include "internal/platform/process.h"
#include "internal/platform/root.h"
#include "internal/platform/userdb.h"

namespace bootwright::platform {

struct Machine {
  // Every path of the machine is taken from here.
  Root root{};
  // Starts a program and waits for it.
  std::function<Outcome(const Command&)> run = RunCommand;
  // The account database: by name, by user id.
  std::function<Result<Account>(const std::string&)> user = platform::LookupUser;
  std::function<Result<Account>(uid_t)> userById = LookupUid;
  // The group database: a group's id by its name.
  std::function<Result<gid_t>(const std::string&)> group = LookupGroup;

  // As platform::RunQuiet, LookupUser and LookupUserId do on this machine.
  Result<void> RunQuiet(Command command) const {
    return platform::RunQuiet(std::move(command), run);
  }
  Result<Account> LookupUser(const std::string& name) const { return user(name); }
  Result<Account> LookupUserId(const std::string& uid) const {
    return userById(TRY(ParseUserId(uid)));
  }
};

}  // namespace bootwright::platform
