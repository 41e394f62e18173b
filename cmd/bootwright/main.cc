// SPDX-License-Identifier: Apache-2.0
// bootwright: one configuration pass from the seed drive.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "internal/platform/flags.h"
#include "internal/platform/notify.h"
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
  bootwright::run::DefineFileFlags(flags, opts);
  flags.String("stage", &opts.Stage, "",
               "which part of a pass to run: \"boot\" (network, FQDN, user; no "
               "network needed), \"final\" (package upgrade only; needs a working "
               "network), or \"\" for both");
  if (auto status = flags.ParseMain(argc, argv)) return *status;
  // Set by the boot stage's unit: the final stage it starts when due.
  if (const char* unit = std::getenv("BOOTWRIGHT_FINAL_UNIT")) opts.FinalUnit = unit;
  // Given by the boot stage's unit; taken before any program is run, which
  // must not inherit it.
  opts.NotifySocket = bootwright::platform::TakeNotifySocket();

  if (auto r = bootwright::run::Run(opts); !r) {
    std::string line = "bootwright: " + r.error().message() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
  }
  return 0;
}
