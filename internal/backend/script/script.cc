// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/script/script.h"

#include "internal/platform/process.h"

namespace bootwright::backend {

platform::Result<void> RunCustomScript(const platform::Machine& machine,
                                       std::string_view family,
                                       const std::string& script,
                                       const std::vector<std::string>& vars) {
  std::vector<std::string> env = platform::Environ();
  env.reserve(env.size() + 1 + vars.size());
  // These go after the inherited entries because the last entry of a name wins: an inherited
  // CI_BACKEND or CI_USER gives way to the one given here.
  env.push_back("CI_BACKEND=" + std::string(family));
  env.insert(env.end(), vars.begin(), vars.end());

  platform::Command cmd;
  cmd.program = script;
  cmd.env = std::move(env);
  cmd.output = platform::Output::kPassThrough;
  platform::Outcome outcome = machine.run(cmd);
  // The error covers a script that could not be started as well as one that exits with a nonzero
  // status or is killed by a signal; each gets the same prefix.
  if (outcome.error) {
    std::string prefix = "running custom ";
    prefix += family;
    prefix += " backend ";
    prefix += script;
    prefix += ": ";
    return platform::Fail(platform::Error::Wrap(prefix, *outcome.error));
  }
  return {};
}

}  // namespace bootwright::backend
