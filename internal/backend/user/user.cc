// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/user/user.h"

#include "internal/backend/kind.h"
#include "internal/backend/user/builtin.h"
#include "internal/backend/user/custom.h"

namespace bootwright::backend::user {

// Both overloads pick one of three backend classes by kind through the shared NewBackend template.
// The longer one calls the shorter one first, then stores the administrator's groups and sudo text
// on the result if that is a builtin backend.
Result<std::unique_ptr<Backend>> New(const std::string& kind,
                                     const std::string& script,
                                     const std::string& default_user) {
  return NewBackend<Backend, builtinBackend, noneBackend, customBackend>(
      "user", "builtin", kind, script, default_user);
}

Result<std::unique_ptr<Backend>> New(const std::string& kind,
                                     const std::string& script,
                                     const std::string& default_user,
                                     const std::string& admin_groups,
                                     const std::string& admin_sudo) {
  std::unique_ptr<Backend> b = TRY(New(kind, script, default_user));
  // The cast is null for the other kinds, so they drop both texts without an error.
  if (auto* builtin = dynamic_cast<builtinBackend*>(b.get())) {
    builtin->admin = AdminRights{.groups = admin_groups, .sudo = admin_sudo};
  }
  return b;
}

}  // namespace bootwright::backend::user
