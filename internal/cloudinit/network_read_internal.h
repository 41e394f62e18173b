// SPDX-License-Identifier: Apache-2.0
// What the readers of both network-config versions share.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace bootwright::cloudinit {

// Whether key is one of keys.
bool among(std::string_view key, std::span<const std::string_view> keys);

// An outside value as a note shows it: as it is, unless it does not print
// (or is empty), and at most its first 64 bytes (whole characters), then
// "...", so that a note of a value of megabytes is one line of a log.
std::string shown(std::string_view text);

}  // namespace bootwright::cloudinit
