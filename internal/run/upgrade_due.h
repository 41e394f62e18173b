// SPDX-License-Identifier: Apache-2.0
// Whether the final stage of a pass has work to do, told without mounting
// the seed drive. The boot stage's unit asks this after a successful boot
// stage and starts bootwright-final.service only when an upgrade is due, so
// that a boot with nothing to upgrade never waits for the network.
#pragma once

#include <string_view>

#include "internal/config/config.h"
#include "internal/platform/error.h"
#include "internal/run/run.h"
#include "internal/state/state.h"

namespace bootwright::run {

// Why a final stage run now would not upgrade, or the empty text when it
// would: the system backend is not "none", a seed drive is present, the
// user-data the last pass recorded asks for an upgrade and none has been
// applied. Right after a successful boot stage that found a drive, the
// recorded user-data is the drive's, which the final stage reads again; its
// backends (builtin and custom) act on exactly these conditions. st is
// looked at only when a drive is present.
std::string_view noUpgradeReason(const config::System& system, bool drive_present,
                                 const state::State& st);

struct UpgradeDecision {
  bool Due = false;
  std::string_view Reason;  // why not, when not due
};

// Loads the configuration, looks for the drive and, when there is one,
// loads the state, as a pass does (empty paths take the defaults). Errors
// read as a pass's: "loading config: %w", "loading state: %w".
platform::Result<UpgradeDecision> UpgradeDue(const Options& opts,
                                             bool (*drive_present)());

}  // namespace bootwright::run
