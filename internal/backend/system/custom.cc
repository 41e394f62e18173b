// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/system/custom.h"

#include <string>

#include "internal/backend/script/script.h"
#include "internal/backend/system/builtin.h"
#include "internal/backend/system/write_files.h"
#include "internal/platform/dirs.h"
#include "internal/platform/fd.h"
#include "internal/platform/path.h"
#include "internal/platform/read.h"
#include "internal/platform/replace.h"
#include "internal/platform/root.h"

namespace bootwright::backend::system {

// Hands system setup to one administrator script, passing each request as CI_ variables. Every
// Apply method first decides whether there is anything to do, then builds the variables and calls
// run, which starts the script at most once per call under the family name "system". A failed run
// comes back as an error, and ApplyWriteFiles then leaves the caller's records as they were.
Result<void> customBackend::run(const std::vector<std::string>& extra) const {
  return RunCustomScript(machine, "system", script, extra);
}

Result<void> customBackend::ApplyFQDN(const cloudinit::UserData* user,
                                      bool first_run) {
  if (user == nullptr || !first_run || user->FQDN.empty()) return {};
  return run({"CI_FQDN=" + user->FQDN});
}

// False means that this call ran nothing, which includes an upgrade already applied.
Result<bool> customBackend::ApplyPackageUpgrade(const cloudinit::UserData* user,
                                                bool already_applied) {
  if (user == nullptr || !user->PackageUpgrade || already_applied) return false;
  TRY(run({"CI_PACKAGE_UPGRADE=true"}));
  return true;
}

Result<void> customBackend::ApplyWriteFiles(std::span<const cloudinit::WriteFile> files,
                                            bool deferred,
                                            std::vector<state::WrittenFile>* written) {
  // Which entries are new or changed, by their records.
  std::vector<std::size_t> due;
  std::vector<state::WrittenFile> next;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::size_t nth = 0;
    // Entries may share a path, so each is matched to its record by path and by its rank among
    // equal paths: with /a, /b, /a the third entry has nth 1.
    for (std::size_t j = 0; j < i; ++j) nth += files[j].Path == files[i].Path;
    const state::WrittenFile* w = findWritten(*written, files[i].Path, nth);
    const std::string digest = entryDigest(files[i]);
    if (files[i].Defer == deferred && (w == nullptr || w->Entry != digest)) {
      // A bad entry returns here, before the directory exists or the script starts, and *written
      // stays as it was.
      TRY(checkWriteFile(files[i]));
      due.push_back(i);
      next.push_back({files[i].Path, digest, ""});
    } else if (w != nullptr) {
      next.push_back(*w);
    }
  }
  // Nothing to run, but next still replaces the records, which drops those whose entry is gone
  // from files.
  if (due.empty()) {
    *written = std::move(next);
    return {};
  }
  const std::string dir = TRY(platform::MkdirTemp("bootwright-files-*"));
  std::vector<std::string> vars = {"CI_WRITE_FILES=" + std::to_string(due.size())};
  Result<void> r;
  for (std::size_t n = 0; n < due.size() && r; ++n) {
    const cloudinit::WriteFile& f = files[due[n]];
    const std::string var = "CI_WRITE_FILE_" + std::to_string(n + 1) + "_";
    const std::string content = dir + "/" + std::to_string(n + 1);
    r = platform::WriteFile(content, f.Content, 0600);
    vars.push_back(var + "PATH=" + f.Path);
    vars.push_back(var + "CONTENT=" + content);
    vars.push_back(var + "OWNER=" + f.Owner);
    vars.push_back(var + "PERMISSIONS=" + cloudinit::ModeText(f.Mode));
    vars.push_back(var + "APPEND=" + (f.Append ? "true" : "false"));
    vars.push_back(var + "DEFER=" + (f.Defer ? "true" : "false"));
  }
  // The script runs only when every content file was written. The directory is removed before r is
  // examined, so a failure takes that step too; the old records then stay and the same entries are
  // due again.
  if (r) r = run(vars);
  (void)platform::RemoveAll(dir);
  TRY(r);
  *written = std::move(next);
  return {};
}

Result<bool> customBackend::ApplyPackages(const PackageRequest& request) {
  if (request.install.empty() && !request.update) return false;
  // Checked names and versions hold no space, so the joined list can be split again: curl and jq
  // with version 1.6-2 give "curl jq=1.6-2".
  TRY(checkPackages(request.install));
  std::string names;
  for (const cloudinit::Package& p : request.install) {
    names += (names.empty() ? "" : " ") + p.Spec();
  }
  std::vector<std::string> vars = {"CI_PACKAGES=" + names};
  if (request.update) vars.push_back("CI_PACKAGE_UPDATE=true");
  TRY(run(vars));
  return true;
}

Result<bool> customBackend::ApplyRunCmd(std::span<const cloudinit::Command> commands,
                                        const std::function<Result<void>()>& before_first) {
  if (commands.empty()) return false;
  std::vector<std::string> vars = {"CI_RUNCMD=" + std::to_string(commands.size())};
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const std::string var = "CI_RUNCMD_" + std::to_string(i + 1) + "_";
    const cloudinit::Command& c = commands[i];
    if (c.Shell) {
      vars.push_back(var + "SHELL=" + c.Argv[0]);
      continue;
    }
    vars.push_back(var + "ARGC=" + std::to_string(c.Argv.size()));
    for (std::size_t j = 0; j < c.Argv.size(); ++j) {
      vars.push_back(var + "ARG_" + std::to_string(j + 1) + "=" + c.Argv[j]);
    }
  }
  // Called right before the single run, since the script gets the whole list at once; an error
  // here means it is not started. An empty function is skipped.
  if (before_first) TRY(before_first());
  TRY(run(vars));
  return true;
}

}  // namespace bootwright::backend::system
