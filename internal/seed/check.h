// SPDX-License-Identifier: Apache-2.0
// Checking a seed before it boots: every error a pass would stop on, every
// value a builtin backend would refuse, and what a pass accepts but is
// almost surely a mistake.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/cloudinit/actions.h"
#include "internal/seed/image.h"

namespace bootwright::seed {

struct Finding {
  std::string file;  // as shown to the user
  int line = 0;      // 1-based; 0 when the position is unknown
  bool error = false;
  std::string message;
};

// "FILE:LINE: error: MESSAGE" or "FILE: warning: MESSAGE" without a line.
std::string Format(const Finding& f);

// A file of the seed: where to read it, and how to name it in findings.
struct SeedFile {
  std::string path;
  std::string shown;
};

// Checks user-data (required), network-config and meta-data (absent:
// none), decoding them as a pass does.
std::vector<Finding> CheckFiles(const SeedFile& user_data,
                                const std::optional<SeedFile>& network_config,
                                const std::optional<SeedFile>& meta_data = std::nullopt);

// What user-data asks to be done, one line each, "FILE:LINE: WHAT": each
// file with its mode, owner, size and SHA-256 (never its content), each
// package and each command. None when user-data cannot be read or decoded
// (CheckFiles says why).
std::vector<std::string> DescribeActions(const SeedFile& user_data);

// "PATH, mode 0644, owner root:root, N bytes, sha256 HEX, in the boot
// stage" (", appended" before the stage for an append), and a command as
// "sh -c 'TEXT'" or its words shell-quoted.
std::string DescribeFile(const cloudinit::WriteFile& f);
std::string DescribeCommand(const cloudinit::Command& c);

// Checks an opened seed: its label (for an image) and its files.
std::vector<Finding> CheckSeed(const Seed& seed);

}  // namespace bootwright::seed
