// SPDX-License-Identifier: Apache-2.0
// The meta-data record: what a seed says of the instance itself.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "internal/platform/error.h"
#include "internal/yaml/yaml.h"

namespace bootwright::cloudinit {

using platform::Result;

struct MetaData {
  std::string InstanceID{};     // instance-id
  std::string LocalHostname{};  // local-hostname

  bool operator==(const MetaData&) const = default;
};

// The keys of a meta-data mapping that the decoder reads; every other key is
// ignored.
std::span<const yaml::Field<MetaData>> MetaDataFields();

// Decodes meta-data's YAML; "parsing meta-data: %w" on failure. Empty text
// and a null document give an empty record.
Result<MetaData> ParseMetaData(std::string_view text);

// Reads and parses a meta-data file, with the limits of every seed file; a
// read failure is "reading meta-data PATH: %w".
Result<MetaData> LoadMetaData(const std::string& path);

}  // namespace bootwright::cloudinit
