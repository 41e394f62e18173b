// SPDX-License-Identifier: Apache-2.0
// The machine's name as a seed gives it: user-data's fqdn or hostname, else
// meta-data's local-hostname; and whether /etc/hosts is the pass's to edit.
#pragma once

#include <string>

#include "internal/cloudinit/metadata.h"
#include "internal/cloudinit/userdata.h"

namespace bootwright::cloudinit {

// The full name a pass gives the machine: fqdn when given; else hostname;
// else meta-data's local-hostname (meta may be null). A name with a dot is
// the full name; one without is the short name and, as a one-label fqdn
// is, the full name too. Empty when the seed names the machine nowhere.
std::string ChosenFQDN(const UserData& user, const MetaData* meta);

// The user data a system backend is handed: user with FQDN set to
// ChosenFQDN, so that every kind applies the chosen name where it applies
// the fqdn.
UserData WithChosenFQDN(const UserData& user, const MetaData* meta);

// Whether a pass edits the 127.0.1.1 line of /etc/hosts: unless
// manage_etc_hosts is false. true, localhost, template and the key's
// absence keep the line edited; only the line is, the rest of the file is
// kept as it is.
bool ManagesEtcHosts(const UserData& user);

// The manage_etc_hosts values a seed may write: empty (not given), a
// boolean, "localhost" or "template".
bool KnownManageEtcHosts(const std::string& value);

}  // namespace bootwright::cloudinit
