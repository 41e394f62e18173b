// SPDX-License-Identifier: Apache-2.0
// Reading the drive's files and parsing their YAML.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "internal/platform/error.h"
#include "internal/yaml/yaml.h"

namespace bootwright::cloudinit {

using platform::Result;

// Reads the drive's file name ("user-data", "network-config" or "meta-data")
// at path. The drive is outside input: the file must be a regular file,
// reached without a symbolic link, and no larger than the YAML reader's byte limit, which is
// checked before anything is read. Errors: "reading NAME PATH: %w" for the
// file itself, "parsing NAME: %w" around the reader's size error.
Result<std::string> readSeedFile(const std::string& path, std::string_view name);

// Parses text, the YAML of the drive's file name, and hands its root node to
// decode; empty text, a stream without a document and a null document give
// no call. Errors: "parsing NAME: %w".
Result<void> parseSeedFile(std::string_view text, std::string_view name,
                           const std::function<Result<void>(const yaml::Node&)>& decode);

}  // namespace bootwright::cloudinit
