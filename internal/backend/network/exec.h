// SPDX-License-Identifier: Apache-2.0
// Running the machine's network programs.
#pragma once

#include <string>
#include <vector>

#include "internal/platform/error.h"

namespace bootwright::backend::network {

// Runs name (found through PATH when it holds no slash) with args, the
// process's environment and standard input from the null device, capturing
// standard output and standard error together. On failure the error reads
// "NAME: FAILURE: OUTPUT" with the captured output unchanged; on success the
// output is dropped.
platform::Result<void> runQuiet(const std::string& name,
                                const std::vector<std::string>& args);

}  // namespace bootwright::backend::network
