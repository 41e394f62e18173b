// SPDX-License-Identifier: Apache-2.0
// The prefix length that a subnet's netmask stands for, shared by the unit
// file writer and the custom backend.
#pragma once

#include <cstdint>

#include "internal/cloudinit/network.h"
#include "internal/platform/error.h"

namespace bootwright::backend::network {

// Only the subnet's Type and Netmask count: an empty netmask gives 32 (64 for
// "static6"); a text without "." is a decimal integer taken as it stands; a
// text with "." is an IPv4 (or IPv4-mapped) netmask, 0 when not contiguous.
platform::Result<std::int64_t> prefixLength(const cloudinit::Subnet& subnet);

}  // namespace bootwright::backend::network
