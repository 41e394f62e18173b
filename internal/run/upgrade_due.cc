// SPDX-License-Identifier: Apache-2.0
#include "internal/run/upgrade_due.h"

namespace bootwright::run {

using platform::Error;
using platform::Fail;
using platform::Result;

std::string_view noUpgradeReason(const config::System& system, bool drive_present,
                                 const state::State& st) {
  if (system.Backend == "none") return "the system backend is none";
  if (!drive_present) return "no seed drive is present";
  if (st.UserData == nullptr) return "no user-data is recorded";
  if (!st.UserData->PackageUpgrade) return "user-data does not ask for one";
  if (st.PackageUpgradeApplied) return "one was applied already";
  return {};
}

Result<UpgradeDecision> UpgradeDue(const Options& given, bool (*drive_present)()) {
  const Options opts = withDefaults(given);
  auto cfg = config::Load(opts.ConfigPath);
  if (!cfg) return Fail(Error::Wrap("loading config: ", cfg.error()));
  state::State st;
  const bool present = cfg->System.Backend != "none" && drive_present();
  if (present) {
    auto loaded = state::Load(opts.StatePath);
    if (!loaded) return Fail(Error::Wrap("loading state: ", loaded.error()));
    st = std::move(*loaded);
  }
  std::string_view reason = noUpgradeReason(cfg->System, present, st);
  return UpgradeDecision{.Due = reason.empty(), .Reason = reason};
}

}  // namespace bootwright::run
