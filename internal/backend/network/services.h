// SPDX-License-Identifier: Apache-2.0
// The programs that make written files take effect: systemctl for
// systemd-networkd and systemd-resolved, networkctl, and udevadm for the
// interface names.
#pragma once

#include <string>
#include <vector>

#include "internal/platform/error.h"
#include "internal/platform/machine.h"

namespace bootwright::backend::network {

using platform::Result;

// Each runs its programs, and reads its files, on the machine given.

// What the unit files in machine.root alone say of systemd-networkd for the
// boot. kEnabled: multi-user.target wants it, as "systemctl enable" links it
// in system_dir (the administrator's unit directory), so that at boot its
// start is already queued. kNotEnabled: no such link. kUnknown: a unit file
// in system_dir or runtime_dir stands in front of the distribution's (a mask
// among them), so the links do not tell, and only systemctl can.
enum class NetworkdLinks { kEnabled, kNotEnabled, kUnknown };
NetworkdLinks networkdLinksAtBoot(const platform::Machine& machine, const std::string& system_dir,
                                  const std::string& runtime_dir);

// systemctl start --no-block systemd-networkd.service when it is enabled
// already, else systemctl enable --now --no-reload --no-block
// systemd-networkd.service. Whether it is enabled comes from links; only
// when they do not tell is "systemctl is-enabled" asked, and only its
// answer "enabled" counts.
Result<void> ensureNetworkdActive(const platform::Machine& machine, NetworkdLinks links);
// Where udevd reads .link files.
inline const std::vector<std::string> kLinkDirs = {
    "/etc/systemd/network", "/run/systemd/network", "/usr/local/lib/systemd/network",
    "/usr/lib/systemd/network", "/lib/systemd/network"};

// Whether a .link file in dirs (in root) sorts before file, the name of
// one this system writes: udevd tries it first. The files this system
// writes for other addresses do not count: they match by address alone.
bool earlierLinkFile(const platform::Root& root, const std::vector<std::string>& dirs,
                     const std::string& file);

// A written .link file: the MAC address it matches and the name it gives.
struct LinkName {
  std::string mac;
  std::string name;
};
// Has udevd apply the .link files just written: reloads its configuration
// (udevadm control --reload), then replays the "add" event of every
// interface that one of them matches (at boot the interfaces were named
// before the files existed), all in one "udevadm trigger --action=add
// --subsystem-match=net /sys/class/net/IFACE..." call, and returns the wait,
// at most 30 s, for the new names that udevd can give ("wait --timeout=30
// /sys/class/net/NAME...", udevadm's arguments; none when there is nothing
// to wait for), for awaitRenames to run once the pass has done its other
// work meanwhile: not for an interface that has its name already
// or is up (Linux before 6.2, as Debian 12 ships it, renames no interface
// that is up, so the wait would only run out; a later kernel renames it all
// the same, unwaited for), nor for a name
// udevd would refuse, nor for one whose .link file another one in link_dirs
// (in machine.root) comes before: udevd applies only the first .link file
// that matches, in the order of their names, so the name may never come.
// The interfaces, their MAC addresses and flags are
// read from net_class_dir (in machine.root), which stands for
// /sys/class/net. A trigger that
// fails is run once more when the interfaces read again differ (udevd
// renamed one meanwhile); otherwise a step that fails ends it (without
// udevd, the reload already fails). Failures are not reported.
[[nodiscard]] std::vector<std::string> applyLinkFiles(
    const platform::Machine& machine, const std::string& net_class_dir,
    const std::vector<LinkName>& links, const std::vector<std::string>& link_dirs = kLinkDirs);
// Runs the wait applyLinkFiles returned, if any ("udevadm" with those
// arguments); its failure (the time ran out) is not reported.
void awaitRenames(const platform::Machine& machine, const std::vector<std::string>& wait);
// Has systemd-resolved read the configuration just written, when it runs
// already (systemctl try-reload-or-restart --no-block); one that starts
// later reads it itself. Best effort: failures are ignored.
void restartResolved(const platform::Machine& machine);

// Whether systemd-networkd runs now (systemctl is-active). At boot the
// pass runs before it starts, and a daemon that starts reads the unit files
// by itself.
bool networkdRunning(const platform::Machine& machine);
// networkctl reload, for a systemd-networkd that runs.
Result<void> reloadNetworkd(const platform::Machine& machine);

}  // namespace bootwright::backend::network
