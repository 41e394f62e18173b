// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/network/exec.h"

#include "internal/platform/process.h"

namespace bootwright::backend::network {

// Turns a program run into a Result. The outcome's optional error alone decides, so output printed
// by a program that succeeds is no failure; otherwise the error is wrapped between the name and
// the output.
platform::Result<void> runQuiet(const std::string& name,
                                const std::vector<std::string>& args) {
  platform::Command command;
  command.program = name;
  command.args = args;
  command.output = platform::Output::kQuiet;
  platform::Outcome outcome = platform::RunCommand(command);
  if (!outcome.error) return {};
  return platform::Fail(platform::Error::Wrap(name + ": ", *outcome.error,
                                              ": " + outcome.output));
}

}  // namespace bootwright::backend::network
