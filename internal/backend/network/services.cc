// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/network/services.h"

#include <algorithm>
#include <utility>

#include "internal/backend/network/services_internal.h"
#include "internal/platform/process.h"
#include "internal/platform/unicode.h"

namespace bootwright::backend::network {

namespace {

// Runs a program whose output and result only inform: true on exit status 0.
bool succeeds(const std::string& name, std::vector<std::string> args) {
  platform::Command command;
  command.program = name;
  command.args = std::move(args);
  command.output = platform::Output::kDiscard;
  return !platform::RunCommand(command).error;
}

}  // namespace

std::string sysfsAddress(std::string_view mac) {
  std::string address = platform::ToLower(mac);
  std::replace(address.begin(), address.end(), '-', ':');
  return address;
}

void applyLinkFiles(const std::vector<std::string>& macs) {
  // udevd reads changed .link files only every few seconds on its own.
  succeeds("udevadm", {"control", "--reload"});
  for (const std::string& mac : macs) {
    succeeds("udevadm", {"trigger", "--action=add", "--subsystem-match=net",
                         "--attr-match=address=" + sysfsAddress(mac)});
  }
  // Not "trigger --settle": before systemd 253 it waits forever for an
  // event of the interface's old name once udevd has renamed it.
  succeeds("udevadm", {"settle", "--timeout=30"});
}

void restartResolved() {
  succeeds("systemctl", {"try-reload-or-restart", "--no-block",
                         "systemd-resolved.service"});
}

// Whether systemd-networkd is enabled. Enabling it again would be harmless
// but makes systemd reload its whole configuration, on every boot.
bool networkdEnabled() {
  platform::Command command;
  command.program = "systemctl";
  command.args = {"is-enabled", "systemd-networkd.service"};
  command.output = platform::Output::kQuiet;
  platform::Outcome outcome = platform::RunCommand(command);
  return !outcome.error && outcome.output == "enabled\n";
}

Result<void> ensureNetworkdActive() {
  if (networkdEnabled()) {
    return platform::RunQuiet(
        {.program = "systemctl",
         .args = {"start", "--no-block", "systemd-networkd.service"}});
  }
  return platform::RunQuiet(
      {.program = "systemctl",
       .args = {"enable", "--now", "--no-block", "systemd-networkd.service"}});
}

// Whether systemd-networkd runs now. The boot stage runs before it starts,
// and a daemon that starts reads the unit files by itself; asking it to
// reload then would go through D-Bus, which is not up that early, or would
// wait for the very start that waits for this pass.
bool networkdRunning() {
  return succeeds("systemctl", {"is-active", "--quiet", "systemd-networkd.service"});
}

Result<void> reloadNetworkd() {
  if (!networkdRunning()) return {};
  return platform::RunQuiet({.program = "networkctl", .args = {"reload"}});
}

}  // namespace bootwright::backend::network
