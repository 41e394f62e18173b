// SPDX-License-Identifier: Apache-2.0
// The systemd kind of the network family: systemd-networkd unit files for
// the physical interfaces (units.h), the [Resolve] section of
// systemd-resolved's configuration (resolver.h), each written only when it
// changed since the previous pass (changes.h), and enabling and reloading
// systemd-networkd (services.h).
#pragma once

#include <string>
#include <utility>

#include "internal/backend/network/network.h"
#include "internal/cloudinit/network.h"
#include "internal/platform/error.h"
#include "internal/platform/machine.h"

namespace bootwright::backend::network {

// Writes the unit files of the physical interfaces and the resolver
// configuration that differ from prev's (all of them when prev is absent),
// has udevd and systemd-resolved read what was written, makes sure
// systemd-networkd is enabled and running, and reloads it when anything was
// written.
class systemdBackend final : public Backend {
 public:
  systemdBackend() = default;
  systemdBackend(std::string network_dir, std::string resolved_conf)
      : networkDir(std::move(network_dir)),
        resolvedConf(std::move(resolved_conf)) {}

  Result<void> Apply(const cloudinit::NetworkConfig* next,
                     const cloudinit::NetworkConfig* prev) override;

  // The unit directory and the resolver configuration path, defaults
  // applied.
  std::pair<std::string, std::string> dirs() const;

  // The machine it works on: New leaves this one. The paths below are in
  // machine.root.
  platform::Machine machine;

  // Empty stands for "/etc/systemd/network".
  std::string networkDir;
  // Empty stands for "/etc/systemd/resolved.conf".
  std::string resolvedConf;
  // Where the machine's interfaces are read, to apply a written .link file
  // (services.h); empty stands for "/sys/class/net".
  std::string netClassDir;
  // The service manager's unit directories of the administrator and of the
  // running system, where the pass reads whether systemd-networkd is
  // enabled (services.h); empty stands for "/etc/systemd/system" and
  // "/run/systemd/system".
  std::string systemUnitDir;
  std::string runtimeUnitDir;
};

}  // namespace bootwright::backend::network
