// SPDX-License-Identifier: Apache-2.0
// The unit files one by one, for units.cc and its tests only: callers use
// units.h.
#pragma once

#include <string>

#include "internal/cloudinit/network.h"

namespace bootwright::backend::network {

// The .link file: gives the interface with the entry's MAC address its name.
std::string linkFile(const cloudinit::NetworkEntry& entry);

}  // namespace bootwright::backend::network
