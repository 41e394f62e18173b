// SPDX-License-Identifier: Apache-2.0
// What a version 1 document says beyond what its decoders read, for
// network.cc and check: callers use ReadNetworkConfig.
#pragma once

#include <vector>

#include "internal/cloudinit/network.h"

namespace bootwright::cloudinit {

// After out was decoded from doc, a version 1 mapping, as real seeds write
// it: a physical entry without mac_address is matched by its name (as a
// version 2 name match is), one with neither a MAC address nor a valid name
// is noted and left out; a static address in CIDR form without a netmask
// takes its prefix from the address. Keys beside version and config, keys
// an entry or a subnet does not have, entries of other types and values not
// applied are noted in *notes (when given). Gives the nodes of the entries
// kept, in the order of out->Config.
std::vector<const yaml::Node*> readVersion1(const yaml::Node& doc, NetworkConfig* out,
                                            std::vector<NetworkNote>* notes);

}  // namespace bootwright::cloudinit
