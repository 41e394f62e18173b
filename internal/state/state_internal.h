// SPDX-License-Identifier: Apache-2.0
// The state file's text without the file, for state.cc and its tests only:
// callers use state.h.
#pragma once

#include <string>
#include <string_view>

#include "internal/platform/error.h"
#include "internal/state/state.h"

namespace bootwright::state {

// The file's YAML text for s, and the state a text holds.
Result<std::string> Encode(const State& s);
Result<State> Decode(std::string_view text);

}  // namespace bootwright::state
