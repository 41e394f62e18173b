// SPDX-License-Identifier: Apache-2.0
// The configuration file: which backend kind serves each family.
#pragma once

#include <string>

#include "internal/platform/error.h"

namespace bootwright::config {

using platform::Result;

struct Network {
  std::string Backend = "systemd";  // backend
  std::string CustomBackend;        // custom-backend
};

struct System {
  std::string Backend = "builtin";  // backend
  std::string CustomBackend;        // custom-backend
};

struct User {
  std::string Backend = "builtin";  // backend
  std::string CustomBackend;        // custom-backend
  std::string DefaultUser = "1000";  // default-user
  // The rights of the target account when it is the machine's
  // administrator: the groups it joins where they exist (comma-separated),
  // and its sudo rule ("auto": NOPASSWD:ALL when the seed gives it keys and
  // no password, none otherwise; "none"; or a rule).
  std::string DefaultGroups = "sudo";  // default-groups
  std::string DefaultSudo = "auto";    // default-sudo
};

struct Config {
  config::Network Network;  // network
  config::System System;    // system
  config::User User;        // user

  // The first failing test, in the order network, system, user.
  Result<void> Validate() const;
};

Config Default();

// A missing file gives the defaults. Otherwise the file is decoded over the
// defaults, empty kinds and an empty default user take their defaults again,
// and the result is validated. A symbolic link at path is followed, but only
// a regular file within yaml::kMaxFileBytes is read ("reading config %s: %w"
// around "read PATH: not a regular file", say).
Result<Config> Load(const std::string& path);

}  // namespace bootwright::config
