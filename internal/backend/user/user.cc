// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/user/user.h"

#include "internal/backend/kind.h"
#include "internal/backend/user/builtin.h"
#include "internal/backend/user/custom.h"

namespace bootwright::backend::user {

Result<std::unique_ptr<Backend>> New(const std::string& kind,
                                     const std::string& script,
                                     const std::string& default_user) {
  // A kind can be selected only if its type is in this list. "user" opens the error for any other:
  // "systemd" gives user: unknown backend "systemd".
  return NewBackend<Backend, builtinBackend, noneBackend, customBackend>(
      "user", "builtin", kind, script, default_user);
}

}  // namespace bootwright::backend::user
