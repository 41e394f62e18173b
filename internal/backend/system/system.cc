// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/system/system.h"

#include "internal/backend/kind.h"
#include "internal/backend/system/builtin.h"
#include "internal/backend/system/custom.h"

namespace bootwright::backend::system {

// Hands NewBackend the family's name and its three backend types; the name leads the error for an
// unmatched kind, as in system: unknown backend "systemd".
Result<std::unique_ptr<Backend>> New(const std::string& kind,
                                     const std::string& script) {
  return NewBackend<Backend, builtinBackend, noneBackend, customBackend>(
      "system", "builtin", kind, script);
}

}  // namespace bootwright::backend::system
