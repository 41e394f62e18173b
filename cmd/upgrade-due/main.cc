// SPDX-License-Identifier: Apache-2.0
// upgrade-due: whether the final stage of a pass would upgrade packages now.
// Run by bootwright-boot.service after the boot stage, which starts
// bootwright-final.service only when this says so. Exit status 0: an
// upgrade is due; 1: none is due (the reason on standard output); 2: the
// configuration or the state cannot be read, or the command line is wrong
// (the error on standard error), in which case the unit starts the final
// stage anyway, so that an upgrade is never skipped on a guess.
#include <cstdio>
#include <string>

#include "internal/cloudinit/datasource.h"
#include "internal/platform/flags.h"
#include "internal/run/run.h"
#include "internal/run/upgrade_due.h"

int main(int argc, char** argv) {
  using bootwright::platform::FlagSet;
  bootwright::run::Options opts;
  FlagSet flags(argc > 0 ? argv[0] : "upgrade-due");
  bootwright::run::DefineFileFlags(flags, opts);
  if (auto status = flags.ParseMain(argc, argv)) return *status;

  auto due = bootwright::run::UpgradeDue(opts, bootwright::cloudinit::DrivePresent);
  if (!due) {
    std::string line = "upgrade-due: " + due.error().message() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 2;
  }
  if (due->Due) {
    std::puts("upgrade-due: a package upgrade is due");
    return 0;
  }
  std::string line = "upgrade-due: no package upgrade is due: " + std::string(due->Reason);
  std::puts(line.c_str());
  return 1;
}
