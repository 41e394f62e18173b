// SPDX-License-Identifier: Apache-2.0
// Test helpers for the custom backends: a script that records exactly how it
// was started, and what a backend's run of it was given. Header-only, for tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/platform/testing.h"

namespace bootwright::testing {

// A script dir/name that records into dir/run the environment it was handed
// (read back from /proc, so exactly in the order given), its argument count,
// what its standard input is and its working directory, then exits with
// status.
inline std::string WriteRecorder(const std::string& dir, const std::string& name,
                                 int status = 0) {
  const std::string run = "'" + dir + "/run'";
  return WriteScript(dir, name,
                     "mkdir " + run + "\n"
                     "cat /proc/$$/environ > " + run + "/env\n"
                     "echo $# > " + run + "/args\n"
                     "readlink /proc/$$/fd/0 > " + run + "/stdin\n"
                     "pwd > " + run + "/cwd\n"
                     "exit " + std::to_string(status) + "\n");
}

// The environment that the recorder in dir saw, in order; nullopt when it
// did not run.
inline std::optional<std::vector<std::string>> RecordedEnv(const std::string& dir) {
  std::optional<std::string> raw = ReadTextIfAny(dir + "/run/env");
  if (!raw) return std::nullopt;
  std::vector<std::string> env;
  std::size_t start = 0;
  for (std::size_t nul; (nul = raw->find('\0', start)) != std::string::npos;
       start = nul + 1) {
    env.push_back(raw->substr(start, nul - start));
  }
  return env;
}

// The entries of env that follow the inherited ones: everything from the
// first CI_BACKEND entry on. Pair with ClearCIVariables.
inline std::vector<std::string> AfterInherited(const std::vector<std::string>& env) {
  for (std::size_t i = 0; i < env.size(); ++i) {
    if (env[i].starts_with("CI_BACKEND=")) {
      return std::vector<std::string>(env.begin() + i, env.end());
    }
  }
  return {};
}

// A recorder script (WriteRecorder) in a scratch directory of its own, for
// the test of a backend that runs it.
class Recorder {
 public:
  explicit Recorder(int status = 0)
      : path_(WriteRecorder(dir_.path(), "recorder", status)) {}
  const std::string& path() const { return path_; }
  // The environment entries the script was given after the inherited ones
  // (AfterInherited); nullopt when it did not run.
  std::optional<std::vector<std::string>> Seen() const {
    std::optional<std::vector<std::string>> env = RecordedEnv(dir_.path());
    if (!env) return std::nullopt;
    return AfterInherited(*env);
  }

 private:
  ScratchDir dir_;
  std::string path_;
};

}  // namespace bootwright::testing
