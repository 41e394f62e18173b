// SPDX-License-Identifier: Apache-2.0
// The programs that make written files take effect: systemctl for
// systemd-networkd and systemd-resolved, networkctl, and udevadm for the
// interface names.
#pragma once

#include <string>
#include <vector>

#include "internal/platform/error.h"

namespace bootwright::backend::network {

using platform::Result;

// systemctl start --no-block systemd-networkd.service when it is enabled
// already ("systemctl is-enabled" prints "enabled"), else systemctl enable
// --now --no-block systemd-networkd.service.
Result<void> ensureNetworkdActive();
// Has udevd apply the .link files just written to the interfaces with these
// MAC addresses: reloads its configuration, replays their "add" events (at
// boot the interfaces were named before the files existed; an interface
// that is up keeps its name) and waits, at most 30 s, for udevd to be done.
// Best effort: failures are ignored.
void applyLinkFiles(const std::vector<std::string>& macs);
// Has systemd-resolved read the configuration just written, when it runs
// already (systemctl try-reload-or-restart --no-block); one that starts
// later reads it itself. Best effort: failures are ignored.
void restartResolved();

// networkctl reload, when systemd-networkd runs (systemctl is-active); a
// daemon that is not running yet reads the files when it starts.
Result<void> reloadNetworkd();

}  // namespace bootwright::backend::network
