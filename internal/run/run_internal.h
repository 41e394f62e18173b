// SPDX-License-Identifier: Apache-2.0
// The steps of Run, for run.cc and its tests only: callers use run.h.
#pragma once

#include "internal/run/run.h"

namespace bootwright::run {

// o with an empty ConfigPath and StatePath replaced by kDefaultConfigPath
// and kDefaultStatePath.
Options withDefaults(const Options& o);

// The families' New with the configured kinds: what a pass uses.
Selection selectConfigured();

}  // namespace bootwright::run
