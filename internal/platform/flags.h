// SPDX-License-Identifier: Apache-2.0
// Command-line flags. A flag is its name after one or two dashes ("-stage"
// or "--stage"); its value follows "=" in the same argument or is the next
// argument; a flag given twice takes the last value. Parsing stops at the
// first argument that is not a flag or after "--".
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace bootwright::platform {

class FlagSet {
 public:
  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  // Defines a text flag; *target receives the default now and the value when
  // it is given.
  void String(std::string name, std::string* target, std::string default_value,
              std::string usage);

  enum class Status { kOk, kHelp, kError };
  // Parses args (without the program name). kHelp for -h / -help; kError
  // with error() set to "flag provided but not defined: -x",
  // "flag needs an argument: -state" or "bad flag syntax: ---x".
  Status Parse(const std::vector<std::string>& args);

  // Parses a program's arguments (argv without the program name) as its
  // main function does: on -h the usage goes to standard error and the
  // result is 0, on an error the error and the usage and the result is 2;
  // nothing when the program goes on.
  std::optional<int> ParseMain(int argc, char** argv);

  const std::string& error() const { return error_; }
  // The arguments left after parsing.
  const std::vector<std::string>& args() const { return rest_; }

  // "Usage of PROGRAM:\n" and one entry per flag in name order:
  // "  -name string\n    \tusage (default \"x\")\n".
  std::string Usage() const;

 private:
  struct Flag {
    std::string name;
    std::string* target;
    std::string default_value;
    std::string usage;
  };
  std::string program_;
  std::vector<Flag> flags_;
  std::string error_;
  std::vector<std::string> rest_;
};

}  // namespace bootwright::platform
