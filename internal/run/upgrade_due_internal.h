// SPDX-License-Identifier: Apache-2.0
// The decision behind UpgradeDue, for upgrade_due.cc and its tests only:
// callers use upgrade_due.h.
#pragma once

#include <string_view>

#include "internal/config/config.h"
#include "internal/state/state.h"

namespace bootwright::run {

// Why a final stage run now would not upgrade, or the empty text when it
// would: the system backend is not "none", the user-data the last pass
// recorded asks for an upgrade, none has been applied, and a seed drive is
// present. Right after a successful boot stage that found a drive, the
// recorded user-data is the drive's, which the final stage reads again; its
// backends (builtin and custom) act on exactly these conditions. The drive
// is asked last, so that a boot with nothing to upgrade does not touch a
// device (an optical drive may be slow to say it is empty).
std::string_view noUpgradeReason(const config::System& system, const state::State& st,
                                 bool (*drive_present)());

}  // namespace bootwright::run
