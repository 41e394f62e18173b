// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/network/services.h"

#include <net/if.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "internal/backend/network/services_internal.h"
#include "internal/backend/network/units.h"
#include "internal/cloudinit/interface_name.h"
#include "internal/platform/dirs.h"
#include "internal/platform/fd.h"
#include "internal/platform/path.h"
#include "internal/platform/read.h"
#include "internal/platform/replace.h"
#include "internal/platform/root.h"
#include "internal/platform/process.h"
#include "internal/platform/read.h"
#include "internal/platform/root.h"
#include "internal/platform/unicode.h"

namespace bootwright::backend::network {

namespace {

// Runs a program whose output and result only inform: true on exit status 0.
bool succeeds(const platform::Machine& machine, const std::string& name,
              std::vector<std::string> args) {
  platform::Command command;
  command.program = name;
  command.args = std::move(args);
  command.output = platform::Output::kDiscard;
  return !machine.run(command).error;
}

// Where udevadm finds the interfaces, whatever directory stands for it.
constexpr char kSysClassNet[] = "/sys/class/net/";

// The most a sysfs attribute file holds.
constexpr std::size_t kAttributeMax = 4096;

// Whether udevd gives an interface this name; a .link file with another
// name renames nothing.
using cloudinit::validInterfaceName;

// A sysfs attribute's text without its final line feed; nullopt when it
// cannot be read. Only a regular file (as sysfs gives them), read within
// the limit whatever size it claims (sysfs claims a page for each): a FIFO
// or a device in a directory that stands for the root is no attribute.
std::optional<std::string> attribute(const platform::Root& root,
                                     const std::string& path) {
  std::size_t size = 0;
  Result<platform::UniqueFd> fd =
      platform::OpenRegularFile({root, path}, &size, platform::Links::kFollow);
  if (!fd) return std::nullopt;
  Result<std::string> text = platform::ReadAll(fd->get(), root.Show(path), kAttributeMax);
  if (!text) return std::nullopt;
  if (text->ends_with('\n')) text->pop_back();
  return *std::move(text);
}

// Whether the interface in dir is up: IFF_UP in its flags ("0x1003").
bool isUp(const platform::Root& root, const std::string& dir) {
  std::optional<std::string> flags = attribute(root, dir + "/flags");
  if (!flags) return false;
  std::string_view hex = *flags;
  if (hex.starts_with("0x")) hex.remove_prefix(2);
  unsigned long bits = 0;
  auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), bits, 16);
  return ec == std::errc() && end == hex.data() + hex.size() && (bits & IFF_UP) != 0;
}

// The udevadm calls that apply .link files to the interfaces in
// net_class_dir as they are now.
struct Replay {
  // One call each, however many interfaces, which are named by path:
  // several --attr-match options all have to match, as documented (systemd
  // 252 takes any of several values of one attribute, but compares each
  // interface with every pattern).
  std::vector<std::string> trigger = {"trigger", "--action=add", "--subsystem-match=net"};
  std::vector<std::string> wait = {"wait", "--timeout=30"};
  bool any() const { return trigger.size() > 3; }
};

// The name that an address (as sysfs writes it) gets, and whether to wait
// for it.
struct Naming {
  std::string_view name;
  bool awaited = true;
};

Replay replayFor(const platform::Root& root, const std::string& net_class_dir,
                 const std::unordered_map<std::string, Naming>& names) {
  Replay replay;
  Result<std::vector<std::string>> interfaces = platform::ListDir({root, net_class_dir});
  if (!interfaces) return replay;
  std::unordered_set<std::string_view> awaited;
  for (const std::string& interface : *interfaces) {
    const std::string dir = net_class_dir + "/" + interface;
    std::optional<std::string> address = attribute(root, dir + "/address");
    if (!address) continue;
    auto found = names.find(*address);
    if (found == names.end()) continue;
    replay.trigger.push_back(kSysClassNet + interface);
    const std::string_view name = found->second.name;
    if (found->second.awaited && name != interface && validInterfaceName(name) &&
        !isUp(root, dir) && awaited.insert(name).second) {
      replay.wait.push_back(kSysClassNet + std::string(name));
    }
  }
  return replay;
}

}  // namespace

std::string sysfsAddress(std::string_view mac) {
  std::string address = platform::ToLower(mac);
  std::replace(address.begin(), address.end(), '-', ':');
  return address;
}

bool earlierLinkFile(const platform::Root& root, const std::vector<std::string>& dirs,
                     const std::string& file) {
  constexpr std::string_view kOurs = "70-cloud-init-";
  for (const std::string& dir : dirs) {
    auto names = platform::ListDir({root, dir});
    if (!names) continue;
    for (const std::string& name : *names) {
      if (name.ends_with(".link") && name < file && !name.starts_with(kOurs)) return true;
    }
  }
  return false;
}

std::vector<std::string> applyLinkFiles(const platform::Machine& machine,
                                        const std::string& net_class_dir,
                                        const std::vector<LinkName>& links,
                                        const std::vector<std::string>& link_dirs) {
  // udevd reads changed .link files only every few seconds on its own.
  if (!succeeds(machine, "udevadm", {"control", "--reload"})) return {};

  // The last entry for an address wins, as its file does.
  std::unordered_map<std::string, Naming> names;
  for (const LinkName& link : links) {
    names[sysfsAddress(link.mac)] = {
        link.name,
        !earlierLinkFile(machine.root, link_dirs, fileBaseName(link.mac) + ".link")};
  }
  Replay replay = replayFor(machine.root, net_class_dir, names);
  if (!replay.any()) return {};
  if (!succeeds(machine, "udevadm", replay.trigger)) {
    // A path that is gone fails the whole call: udevd renamed an interface
    // meanwhile (at boot it may still be naming them). Once more, when the
    // interfaces read again differ.
    Replay again = replayFor(machine.root, net_class_dir, names);
    if (!again.any() || again.trigger == replay.trigger ||
        !succeeds(machine, "udevadm", again.trigger)) {
      return {};
    }
    replay = std::move(again);
  }
  // For the new names rather than the replayed events: "trigger --settle"
  // of systemd 252 waits forever for an event of the interface's old name
  // once udevd has renamed it, and "settle" waits for every device of the
  // machine. An interface that has its name is already there, so this ends
  // as soon as the last rename is done.
  if (replay.wait.size() <= 2) return {};
  return std::move(replay.wait);
}

void awaitRenames(const platform::Machine& machine, const std::vector<std::string>& wait) {
  if (!wait.empty()) succeeds(machine, "udevadm", wait);
}

void restartResolved(const platform::Machine& machine) {
  succeeds(machine, "systemctl", {"try-reload-or-restart", "--no-block",
                         "systemd-resolved.service"});
}

NetworkdLinks networkdLinksAtBoot(const platform::Machine& machine, const std::string& system_dir,
                                  const std::string& runtime_dir) {
  constexpr char kUnit[] = "systemd-networkd.service";
  for (const std::string& dir : {system_dir, runtime_dir}) {
    if (platform::Exists({machine.root, platform::JoinPath(dir, kUnit)})) {
      return NetworkdLinks::kUnknown;
    }
  }
  return platform::Exists({machine.root, platform::JoinPath(system_dir, "multi-user.target.wants") +
                                             "/" + kUnit})
             ? NetworkdLinks::kEnabled
             : NetworkdLinks::kNotEnabled;
}

namespace {

// Whether systemctl says systemd-networkd is enabled: enabling it again
// would rewrite its links on every boot.
bool networkdEnabled(const platform::Machine& machine) {
  platform::Command command;
  command.program = "systemctl";
  command.args = {"is-enabled", "systemd-networkd.service"};
  command.output = platform::Output::kQuiet;
  platform::Outcome outcome = machine.run(command);
  return !outcome.error && outcome.output == "enabled\n";
}

}  // namespace

Result<void> ensureNetworkdActive(const platform::Machine& machine, NetworkdLinks links) {
  // Without a unit file in front, the links tell as much as systemctl
  // would, which costs a program on every first boot.
  const bool enabled = links == NetworkdLinks::kUnknown ? networkdEnabled(machine)
                                                        : links == NetworkdLinks::kEnabled;
  if (enabled) {
    return machine.RunQuiet(
        {.program = "systemctl",
         .args = {"start", "--no-block", "systemd-networkd.service"}});
  }
  // Linked for the next boots without a reload, which would have systemd
  // read its whole configuration again (seconds at boot) to learn only that
  // multi-user.target now wants it; this boot starts it by name. What else
  // the links name for this boot (systemd-networkd-wait-online.service) is
  // started by name too, by the final stage's start.
  return machine.RunQuiet(
      {.program = "systemctl",
       .args = {"enable", "--now", "--no-reload", "--no-block", "systemd-networkd.service"}});
}

// Asking a daemon that is not running to reload would go through D-Bus,
// which is not up that early at boot, or would wait for the very start that
// waits for this pass.
bool networkdRunning(const platform::Machine& machine) {
  return succeeds(machine, "systemctl", {"is-active", "--quiet", "systemd-networkd.service"});
}

Result<void> reloadNetworkd(const platform::Machine& machine) {
  return machine.RunQuiet({.program = "networkctl", .args = {"reload"}});
}

}  // namespace bootwright::backend::network
