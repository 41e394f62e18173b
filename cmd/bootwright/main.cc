// SPDX-License-Identifier: Apache-2.0
// bootwright: one configuration pass from the seed drive.
#include <malloc.h>

#include <cstdio>
#include <string>
#include <vector>

#include "internal/platform/flags.h"
#include "internal/run/run.h"

int main(int argc, char** argv) {
  // A pass holds a few large texts one after another (the seed files, the
  // state file and its new encoding). glibc raises its mmap threshold each
  // time such a block is freed, so that the next ones come from the heap
  // and stay in the process after they are freed; a fixed threshold hands
  // every large block back at once and keeps the peak near what is live.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  using bootwright::platform::FlagSet;
  bootwright::run::Options opts;
  FlagSet flags(argc > 0 ? argv[0] : "bootwright");
  flags.String("config", &opts.ConfigPath, bootwright::run::kDefaultConfigPath,
               "path to the bootwright config file");
  flags.String("state", &opts.StatePath, bootwright::run::kDefaultStatePath,
               "path to the bootwright state file");
  flags.String("stage", &opts.Stage, "",
               "which part of a pass to run: \"boot\" (network, FQDN, user; no "
               "network needed), \"final\" (package upgrade only; needs a working "
               "network), or \"\" for both");

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  switch (flags.Parse(args)) {
    case FlagSet::Status::kHelp:
      std::fputs(flags.Usage().c_str(), stderr);
      return 0;
    case FlagSet::Status::kError:
      std::fprintf(stderr, "%s\n%s", flags.error().c_str(), flags.Usage().c_str());
      return 2;
    case FlagSet::Status::kOk:
      break;
  }

  if (auto r = bootwright::run::Run(opts); !r) {
    std::string line = "bootwright: " + r.error().message() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
  }
  return 0;
}
