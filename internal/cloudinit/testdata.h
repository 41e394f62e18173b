// SPDX-License-Identifier: Apache-2.0
// Texts shared by the unit tests of cloudinit and of the folders built on it.
// For *_test.cc files.
#pragma once

namespace bootwright::cloudinit {

// The state file of a pass whose user-data held only "fqdn: a.b.c", with no
// network-config and no package upgrade applied: the user-data record, the
// network-config record and the flag, keys in field order, indent 4.
inline constexpr char kTenLineState[] =
    "user_data:\n"
    "    fqdn: a.b.c\n"
    "    package_upgrade: false\n"
    "    password: \"\"\n"
    "    ssh_authorized_keys: []\n"
    "    user: \"\"\n"
    "network_config:\n"
    "    version: 0\n"
    "    config: []\n"
    "package_upgrade_applied: false\n";

}  // namespace bootwright::cloudinit
