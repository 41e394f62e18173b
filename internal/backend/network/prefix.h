// The prefix length that a subnet's netmask stands for, shared by the unit
// file writer and the custom backend.
#pragma once

#include <cstdint>

#include "internal/cloudinit/network.h"
#include "internal/platform/error.h"

namespace bootwright::backend::network {

// Only the subnet's Type and Netmask count. Defined in systemd.cc.
platform::Result<std::int64_t> prefixLength(const cloudinit::Subnet& subnet);

}  // namespace bootwright::backend::network
