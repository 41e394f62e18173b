// SPDX-License-Identifier: Apache-2.0
// What customBackend::Apply hands the script, for custom.cc and its tests
// only: callers use custom.h.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "internal/cloudinit/network.h"

namespace bootwright::backend::network {

// The CI_INTERFACE_<n>_ entries that describe one physical interface at
// position n among the physical entries: its MAC address and name (and the
// name it is matched by, for an entry that has one), then per
// subnet its type, address, prefix length, netmask and gateway under the
// IPV4 or IPV6 family word.
std::vector<std::string> interfaceEnv(std::size_t n,
                                      const cloudinit::NetworkEntry& entry);

}  // namespace bootwright::backend::network
