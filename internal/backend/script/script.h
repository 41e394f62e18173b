// SPDX-License-Identifier: Apache-2.0
// Running an administrator's custom backend script, shared by the three
// families.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/error.h"
#include "internal/platform/machine.h"

namespace bootwright::backend {

// Runs script (looked up through PATH when it holds no slash) with no
// arguments, the null device as standard input, the process's own standard
// output and standard error, and the process's environment followed by
// "CI_BACKEND=<family>" and then vars. Any failure reads
// "running custom <family> backend <script>: %w". The script runs on
// machine.
platform::Result<void> RunCustomScript(const platform::Machine& machine,
                                       std::string_view family,
                                       const std::string& script,
                                       const std::vector<std::string>& vars);

}  // namespace bootwright::backend
