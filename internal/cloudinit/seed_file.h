// SPDX-License-Identifier: Apache-2.0
// Reading the drive's files.
#pragma once

#include <string>
#include <string_view>

#include "internal/platform/error.h"

namespace bootwright::cloudinit {

using platform::Result;

// Reads the drive's file name ("user-data" or "network-config") at path. The
// drive is outside input: the file must be a regular file, reached without a
// symbolic link, and no larger than the YAML reader's byte limit, which is
// checked before anything is read. Errors: "reading NAME PATH: %w" for the
// file itself, "parsing NAME: %w" around the reader's size error.
Result<std::string> readSeedFile(const std::string& path, std::string_view name);

}  // namespace bootwright::cloudinit
