// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/network/network.h"

#include "internal/backend/kind.h"
#include "internal/backend/network/custom.h"
#include "internal/backend/network/systemd.h"

namespace bootwright::backend::network {

// Selects a network backend by giving the shared NewBackend template this family's three classes
// and its name, which begins the error for an unknown kind.
Result<std::unique_ptr<Backend>> New(const std::string& kind,
                                     const std::string& script) {
  return NewBackend<Backend, systemdBackend, noneBackend, customBackend>(
      "network", "systemd", kind, script);
}

}  // namespace bootwright::backend::network
