// SPDX-License-Identifier: Apache-2.0
#include "internal/run/upgrade_due_internal.h"

namespace bootwright::run {

// The first condition that holds gives the reason, so backend "none" wins over missing user-data.
// The null check must precede the PackageUpgrade read.
std::string_view noUpgradeReason(const config::System& system, const state::State& st) {
  if (system.Backend == "none") return "the system backend is none";
  if (st.UserData == nullptr) return "no user-data is recorded";
  if (!st.UserData->PackageUpgrade) return "user-data does not ask for one";
  if (st.PackageUpgradeApplied) return "one was applied already";
  return {};
}

}  // namespace bootwright::run
