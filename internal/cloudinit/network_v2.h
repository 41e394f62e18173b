// SPDX-License-Identifier: Apache-2.0
// Reading a version 2 network-config document into the version 1 records,
// for network.cc: callers use ReadNetworkConfig.
#pragma once

#include "internal/cloudinit/network.h"

namespace bootwright::cloudinit {

// Reads doc, a version 2 mapping, into *out (Version 2): each ethernet
// matched by MAC address or by name gives a physical entry, followed by a
// nameserver entry when it has name servers. What is not applied, and why,
// goes into reading->notes, where each entry was written into
// reading->lines; a value of the wrong shape fails, or goes into
// reading->errors when that is set.
Result<void> readVersion2(const yaml::Node& doc, NetworkConfig* out, NetworkReading* reading);

}  // namespace bootwright::cloudinit
