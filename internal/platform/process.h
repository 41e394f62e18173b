// SPDX-License-Identifier: Apache-2.0
// Running programs: posix_spawn with our own PATH look-up, with O_CLOEXEC
// pipes for the standard descriptors.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/error.h"

namespace bootwright::platform {

enum class Output {
  kQuiet,        // standard output and standard error into one buffer
  kPassThrough,  // inherit the process's own
  kDiscard,      // both to the null device
};

struct Command {
  // Looked up through PATH when it holds no slash, else used as a path.
  std::string program{};
  // Arguments after the program name.
  std::vector<std::string> args{};
  // The child's whole environment, in order. When a name occurs more than
  // once the child gets the last occurrence only. nullopt: the process's own.
  std::optional<std::vector<std::string>> env{};
  // Text written to the child's standard input through a pipe; nullopt
  // connects standard input to the null device.
  std::optional<std::string> stdin_text{};
  Output output = Output::kQuiet;
  // Whether a stop signal received while it runs is passed on to it (see
  // signals.h). Off for what must finish even then, such as an unmount.
  bool forward_stop_signals = true;
  // Descriptors of this process that the child gets open as 3, 4, ... in
  // this order, such as a file handed to it as /proc/self/fd/3 rather than
  // by a path whose text the program could take for something else
  // (mtools reads "@@" in an image's path as an offset).
  std::vector<int> files{};
};

struct Outcome {
  // The combined output (kQuiet only), also when the program failed.
  std::string output{};
  // Absent on exit status 0. Otherwise "exit status 3", "signal: killed", or
  // for a failure to start the system's reason, such as
  // "exec: \"foo\": executable file not found in $PATH". An environment
  // entry holding a NUL byte fails the start before anything runs.
  std::optional<Error> error{};
};

Outcome RunCommand(const Command& command);

// Runs command with its output captured, whatever command.output says. On
// failure the error reads "PROGRAM: FAILURE: OUTPUT", with PROGRAM as given
// and the captured output unchanged; on success the output is dropped.
Result<void> RunQuiet(Command command);
// The same with run starting the program.
Result<void> RunQuiet(Command command,
                      const std::function<Outcome(const Command&)>& run);

// Finds a program as RunCommand does: the first executable file called
// name in the directories of the process's PATH. An empty entry means the
// working directory, but a program found relative to it is refused rather
// than run. Fails with "exec: \"NAME\": executable file not found in $PATH".
Result<std::string> LookPath(const std::string& name);

// The same through dirs, a list of directories separated by ":".
Result<std::string> LookPath(const std::string& name, std::string_view dirs);

// A copy of the process's environment, in its order.
std::vector<std::string> Environ();

}  // namespace bootwright::platform
