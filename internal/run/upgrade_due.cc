// SPDX-License-Identifier: Apache-2.0
#include "internal/run/upgrade_due.h"

namespace bootwright::run {

using platform::Error;
using platform::Fail;
using platform::Result;

namespace {
constexpr std::string_view kNoDrive = "no seed drive is present";
}  // namespace

std::string_view noUpgradeReason(const config::System& system, const state::State& st,
                                 bool (*drive_present)()) {
  if (system.Backend == "none") return "the system backend is none";
  if (st.UserData == nullptr) return "no user-data is recorded";
  if (!st.UserData->PackageUpgrade) return "user-data does not ask for one";
  if (st.PackageUpgradeApplied) return "one was applied already";
  if (!drive_present()) return kNoDrive;
  return {};
}

Result<UpgradeDecision> UpgradeDue(const Options& opts, bool (*drive_present)()) {
  // The defaults as withDefaults gives them, without linking in the pass
  // driver and its backends.
  auto cfg = config::Load(opts.ConfigPath.empty() ? kDefaultConfigPath : opts.ConfigPath);
  if (!cfg) return Fail(Error::Wrap("loading config: ", cfg.error()));
  state::State st;
  if (cfg->System.Backend != "none") {
    auto loaded = state::Load(opts.StatePath.empty() ? kDefaultStatePath : opts.StatePath);
    if (!loaded) {
      if (!drive_present()) return UpgradeDecision{.Due = false, .Reason = kNoDrive};
      return Fail(Error::Wrap("loading state: ", loaded.error()));
    }
    st = std::move(*loaded);
  }
  std::string_view reason = noUpgradeReason(cfg->System, st, drive_present);
  return UpgradeDecision{.Due = reason.empty(), .Reason = reason};
}

}  // namespace bootwright::run
