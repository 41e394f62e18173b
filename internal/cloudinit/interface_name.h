// SPDX-License-Identifier: Apache-2.0
// The rules of the names and MAC addresses an interface is matched by.
#pragma once

#include <string>
#include <string_view>

namespace bootwright::cloudinit {

// Whether udevd gives an interface this name, and systemd-networkd's Name=
// matches by it: 1 to 15 bytes of printable ASCII other than space, ":",
// "/" and "%", neither "." nor "..", nor all digits (systemd's rules, which
// the kernel's allow).
bool validInterfaceName(std::string_view name);

// Whether name is a glob for systemd-networkd's Name= ("*", "?" or "[").
bool isInterfaceGlob(std::string_view name);

// Whether the glob matches name, as fnmatch(3) without flags does.
bool globMatches(const std::string& glob, const std::string& name);

// Exactly six pairs of hex digits separated by ":" throughout, or by "-"
// throughout.
bool validMACAddress(std::string_view mac);

// A valid MAC address in the colon form, its letters as written.
std::string colonForm(std::string_view mac);

}  // namespace bootwright::cloudinit
