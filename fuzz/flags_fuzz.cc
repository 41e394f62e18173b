// SPDX-License-Identifier: Apache-2.0
// The flag parser, with the command's own flags: the arguments left over
// are a suffix of the input, and parsing the same input again gives the same
// status, error, values and leftovers.
//
// Input: the arguments, separated by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz.h"
#include "internal/platform/flags.h"

using bootwright::platform::FlagSet;

namespace {

struct Outcome {
  FlagSet::Status status;
  std::string error;
  std::vector<std::string> rest;
  std::string config, state, stage;
  bool operator==(const Outcome&) const = default;
};

Outcome Parse(const std::vector<std::string>& args) {
  Outcome o;
  FlagSet flags("bootwright");
  flags.String("config", &o.config, "/etc/bootwright.yaml", "config file");
  flags.String("state", &o.state, "/var/lib/bootwright/state.yaml", "state file");
  flags.String("stage", &o.stage, "", "stage");
  o.status = flags.Parse(args);
  o.error = flags.error();
  o.rest = flags.args();
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::vector<std::string> args;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  while (!in.empty()) {
    std::size_t nul = in.find('\0');
    args.emplace_back(in.substr(0, nul));
    if (nul == std::string_view::npos) break;
    in.remove_prefix(nul + 1);
  }
  Outcome first = Parse(args);
  FUZZ_CHECK(first.rest.size() <= args.size() &&
                 std::equal(first.rest.begin(), first.rest.end(),
                            args.end() - first.rest.size()),
             "leftovers are not a suffix");
  FUZZ_CHECK((first.status == FlagSet::Status::kError) == !first.error.empty(),
             first.error);
  FUZZ_CHECK(Parse(args) == first, "a second parse differs");
  return 0;
}
