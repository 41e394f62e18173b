// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/user/custom.h"

#include <cstddef>
#include <vector>

#include "internal/backend/script/script.h"

namespace bootwright::backend::user {

// Hands the record to the administrator's script as three environment strings and returns the
// result of that run. A null record succeeds without running anything, and empty fields are passed
// on as empty values.
Result<void> customBackend::Apply(const cloudinit::UserData* next,
                                  const cloudinit::UserData*) {
  if (next == nullptr) return {};
  std::string keys;
  for (std::size_t i = 0; i < next->SSHAuthorizedKeys.size(); ++i) {
    // Separates the keys without a trailing line feed: two keys give "k1\nk2", and no keys give an
    // empty value.
    if (i > 0) keys += '\n';
    keys += next->SSHAuthorizedKeys[i];
  }
  return RunCustomScript(machine, "user", script,
                         {"CI_USER=" + next->User,
                          "CI_PASSWORD=" + next->Password,
                          "CI_SSH_AUTHORIZED_KEYS=" + keys});
}

}  // namespace bootwright::backend::user
