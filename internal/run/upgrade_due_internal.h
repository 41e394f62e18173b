// SPDX-License-Identifier: Apache-2.0
// Whether a final stage run now would upgrade, for the boot stage's start of
// it (final_stage.cc) and its tests only.
#pragma once

#include <string_view>

#include "internal/config/config.h"
#include "internal/state/state.h"

namespace bootwright::run {

// Why a final stage run now would not upgrade, or the empty text when it
// would: the system backend is not "none", the user-data the last pass
// recorded asks for an upgrade, and none has been applied. Right after a
// successful boot stage, the recorded user-data is the drive's, which the
// final stage reads again; its backends (builtin and custom) act on exactly
// these conditions.
std::string_view noUpgradeReason(const config::System& system, const state::State& st);

}  // namespace bootwright::run
