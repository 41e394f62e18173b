// SPDX-License-Identifier: Apache-2.0
// The network kind "custom": the administrator's script configures the
// network from CI_ environment variables.
#pragma once

#include <string>
#include <utility>

#include "internal/backend/network/network.h"
#include "internal/cloudinit/network.h"
#include "internal/platform/machine.h"

namespace bootwright::backend::network {

class customBackend final : public Backend {
 public:
  explicit customBackend(std::string script) : script(std::move(script)) {}

  // Runs the script on every call with a present next record, with the name
  // servers and then each physical interface in CI_ variables. prev is never
  // looked at.
  Result<void> Apply(const cloudinit::NetworkConfig* next,
                     const cloudinit::NetworkConfig* prev) override;

  // The program to run; without a slash it is looked up through PATH.
  std::string script;

  // The machine the script runs on: New leaves this one.
  platform::Machine machine;
};

}  // namespace bootwright::backend::network
