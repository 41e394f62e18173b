// SPDX-License-Identifier: Apache-2.0
// The steps of ParseUserData, for userdata.cc and its tests only: callers use
// userdata.h.
#pragma once

#include <string_view>

namespace bootwright::cloudinit {

// The text without its header line, when its first line (trimmed) begins
// with "#cloud-config"; otherwise the text unchanged.
std::string_view stripCloudConfigHeader(std::string_view text);

}  // namespace bootwright::cloudinit
