// SPDX-License-Identifier: Apache-2.0
// The safety checks made before a unit file or the resolver configuration
// is written: every value must stay on a line of its own, and a MAC address
// must stay a file name inside the unit directory.
#pragma once

#include <string_view>
#include <vector>

#include "internal/cloudinit/network.h"
#include "internal/platform/error.h"

namespace bootwright::backend::network {

using platform::Result;

// A value with a line break, NUL byte or trailing backslash fails with
// "invalid WHAT %q: ...".
Result<void> checkValue(std::string_view what, std::string_view value);

// Everything of the entry that writeInterfaceFiles puts into a file or a
// file name: a MAC address or a name matched by with "/" or NUL, or too
// long for a file name, and every value by checkValue.
Result<void> checkEntry(const cloudinit::NetworkEntry& entry);

// The name server addresses and search domains, by checkValue.
Result<void> checkNameservers(const std::vector<cloudinit::NetworkEntry>& ns);

}  // namespace bootwright::backend::network
