// SPDX-License-Identifier: Apache-2.0
// The [Resolve] section of systemd-resolved's configuration: the DNS and
// Domains directives set from the name server entries, every other line
// kept.
#pragma once

#include <string>
#include <vector>

#include "internal/cloudinit/network.h"
#include "internal/platform/error.h"
#include "internal/platform/root.h"

namespace bootwright::backend::network {

using platform::Result;

// Sets DNS and Domains in the [Resolve] section of the file at path (in
// root) from the
// name server entries, keeping every other line. The entries are checked
// first (checkNameservers); a failure leaves the file as it was.
Result<void> writeResolvedConf(const platform::Root& root, const std::string& path,
                               const std::vector<cloudinit::NetworkEntry>& ns);

}  // namespace bootwright::backend::network
