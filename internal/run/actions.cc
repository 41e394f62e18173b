// SPDX-License-Identifier: Apache-2.0
#include "internal/run/actions.h"

#include <algorithm>
#include <vector>

#include "internal/backend/system/write_files.h"
#include "internal/platform/sha256.h"
#include "internal/run/upgrade_due_internal.h"

namespace bootwright::run {

using platform::Error;
using platform::Fail;
using platform::Result;

namespace {

const cloudinit::Actions& actionsOf(const cloudinit::Data& data) {
  static const cloudinit::Actions kNone;
  return data.Actions ? *data.Actions : kNone;
}

std::string instanceID(const cloudinit::Data& data) {
  return data.MetaData ? data.MetaData->InstanceID : std::string();
}

std::vector<cloudinit::Package> notInstalled(const cloudinit::Actions& a,
                                             const state::State& st) {
  std::vector<cloudinit::Package> out;
  for (const cloudinit::Package& p : a.Packages) {
    const std::string spec = p.Spec();
    bool recorded = std::find(st.InstalledPackages.begin(), st.InstalledPackages.end(), spec) !=
                    st.InstalledPackages.end();
    bool twice = std::any_of(out.begin(), out.end(),
                             [&](const cloudinit::Package& q) { return q.Spec() == spec; });
    if (!recorded && !twice) out.push_back(p);
  }
  return out;
}

bool updateDue(const cloudinit::Data& data, const state::State& st) {
  return actionsOf(data).PackageUpdate && st.PackageUpdateInstance != updateInstance(data);
}

bool runCmdDue(const cloudinit::Data& data, const state::State& st) {
  return !actionsOf(data).RunCmd.empty() && st.RunCmdInstance != runCmdInstance(data);
}

}  // namespace

std::string updateInstance(const cloudinit::Data& data) {
  const std::string id = instanceID(data);
  return id.empty() ? "no instance-id" : "instance-id " + id;
}

std::string runCmdInstance(const cloudinit::Data& data) {
  const std::string id = instanceID(data);
  if (!id.empty()) return "instance-id " + id;
  // Each command's form and words, each word ended by a NUL byte, which no
  // word holds once it has reached a program's arguments.
  std::string text;
  for (const cloudinit::Command& c : actionsOf(data).RunCmd) {
    text += c.Shell ? "s" : "v";
    text += std::to_string(c.Argv.size()) + ":";
    for (const std::string& w : c.Argv) {
      text += w;
      text += '\0';
    }
  }
  return "runcmd sha256:" + platform::Sha256Hex(text);
}

Result<void> applyWriteFiles(const Selection& select, const config::System& c,
                             const cloudinit::Data& data, state::State& st, bool deferred) {
  const auto& files = actionsOf(data).WriteFiles;
  if (!backend::system::filesDue(files, deferred, st.WrittenFiles) &&
      // Records of entries that are gone are dropped.
      st.WrittenFiles.size() <= files.size()) {
    return {};
  }
  auto b = TRY(select.System(c));
  if (auto r = b->ApplyWriteFiles(files, deferred, &st.WrittenFiles); !r) {
    return Fail(Error::Wrap("system backend: ", r.error()));
  }
  return {};
}

Result<void> applyPackages(const Selection& select, const config::System& c,
                           const cloudinit::Data& data, state::State& st, bool lists_fresh) {
  backend::system::Backend::PackageRequest request;
  request.install = notInstalled(actionsOf(data), st);
  const bool update = updateDue(data, st);
  if (request.install.empty() && !update) return {};
  request.update = true;
  request.lists_fresh = lists_fresh;
  auto b = TRY(select.System(c));
  auto done = b->ApplyPackages(request);
  if (!done) return Fail(Error::Wrap("system backend: ", done.error()));
  if (!*done) return {};
  for (const cloudinit::Package& p : request.install) st.InstalledPackages.push_back(p.Spec());
  if (actionsOf(data).PackageUpdate) st.PackageUpdateInstance = updateInstance(data);
  return {};
}

Result<void> applyRunCmd(const Selection& select, const config::System& c,
                         const cloudinit::Data& data, state::State& st,
                         const std::function<Result<void>(const state::State&)>& save) {
  if (!runCmdDue(data, st)) return {};
  auto b = TRY(select.System(c));
  auto ran = b->ApplyRunCmd(actionsOf(data).RunCmd, [&]() -> Result<void> {
    st.RunCmdInstance = runCmdInstance(data);
    if (save) return save(st);
    return {};
  });
  if (!ran) return Fail(Error::Wrap("system backend: ", ran.error()));
  return {};
}

bool finalStageDue(const config::Config& cfg, const cloudinit::Data& data,
                   const state::State& st) {
  if (cfg.System.Backend == "none") return false;
  if (noUpgradeReason(cfg.System, st).empty()) return true;
  const cloudinit::Actions& a = actionsOf(data);
  return backend::system::filesDue(a.WriteFiles, true, st.WrittenFiles) ||
         !notInstalled(a, st).empty() || updateDue(data, st) || runCmdDue(data, st);
}

bool recordDone(const state::State& st, state::State* to) {
  bool changed = st.PackageUpgradeApplied != to->PackageUpgradeApplied ||
                 st.WrittenFiles != to->WrittenFiles ||
                 st.InstalledPackages != to->InstalledPackages ||
                 st.PackageUpdateInstance != to->PackageUpdateInstance ||
                 st.RunCmdInstance != to->RunCmdInstance;
  to->PackageUpgradeApplied = st.PackageUpgradeApplied;
  to->WrittenFiles = st.WrittenFiles;
  to->InstalledPackages = st.InstalledPackages;
  to->PackageUpdateInstance = st.PackageUpdateInstance;
  to->RunCmdInstance = st.RunCmdInstance;
  return changed;
}

}  // namespace bootwright::run
