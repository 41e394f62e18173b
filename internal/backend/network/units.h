// SPDX-License-Identifier: Apache-2.0
// The systemd-networkd unit files of a physical interface: a .link file
// that names the interface, a .network file that configures it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/cloudinit/network.h"
#include "internal/platform/error.h"
#include "internal/platform/replace.h"
#include "internal/platform/root.h"

namespace bootwright::backend::network {

using platform::Result;

// "70-cloud-init-" followed by the MAC address lower-cased, colons removed.
std::string fileBaseName(std::string_view mac);

// The base name of an entry's unit files: fileBaseName of its MAC address,
// or for an entry matched by name "71-cloud-init-" and the name as written,
// which no MAC address gives (and "%DRIVER" after it for one matched by
// driver too).
std::string unitBaseName(const cloudinit::NetworkEntry& entry);

// The .network file: the [Match] section (MACAddress=, or Name= for an
// entry matched by name), DHCP flags, gateways and static addresses. Fails
// with "subnet %s: %w" when a static subnet's prefix length cannot be
// determined.
// An entry matched by a glob or a driver gives not_names, the interface
// names other entries match exactly, as a "Name=!" line. What seeds add
// (mtu, optional, accept-ra, the DHCP overrides and identifier) comes only
// when given: [Link] MTUBytes= and RequiredForOnline=no, IPv6AcceptRA=,
// [DHCPv4] and [DHCPv6] sections after the addresses.
Result<std::string> networkFile(const cloudinit::NetworkEntry& entry,
                                const std::vector<std::string>& not_names = {});

// Whether the entry is matched by its MAC address: neither by name nor by
// driver.
bool matchedByMAC(const cloudinit::NetworkEntry& entry);

// Writes the entry's .link file (only when it is matched by MAC address and
// has a name) and .network file
// into dir (in root; a batch given must be of root too), creating dir when
// missing; each file is replaced whole (see
// platform::FileReplacement). Given a batch, the files join it and are
// durable once its Sync has returned (one directory sync for the unit files
// of all interfaces); without one they are durable on return. The whole
// entry is checked first (checkEntry): values that would change a file's
// structure (line breaks, NUL bytes, a trailing backslash), MAC addresses
// that would leave dir and subnets without a prefix length are rejected
// before anything is written.
Result<void> writeInterfaceFiles(const platform::Root& root, const std::string& dir,
                                 const cloudinit::NetworkEntry& entry,
                                 platform::ReplaceBatch* batch = nullptr,
                                 const std::vector<std::string>& not_names = {});

}  // namespace bootwright::backend::network
