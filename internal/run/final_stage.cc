// SPDX-License-Identifier: Apache-2.0
// What a boot stage started by its unit starts after itself: the final
// stage, when something is due there, with what it must wait for.
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/dirs.h"
#include "internal/platform/lines.h"
#include "internal/platform/log.h"
#include "internal/platform/process.h"
#include "internal/run/actions.h"
#include "internal/run/run_internal.h"
#include "internal/run/upgrade_due_internal.h"

namespace bootwright::run {

namespace {

constexpr char kWaitOnline[] = "systemd-networkd-wait-online.service";
constexpr char kNetworkOnline[] = "network-online.target";

// Where systemd-networkd finds the .network files of the administrator, of
// generators and of this system's passes; the distribution's own
// (/usr/lib/systemd/network) match only containers and tunnels.
constexpr const char* kNetworkDirs[] = {"/etc/systemd/network", "/run/systemd/network",
                                        "/usr/local/lib/systemd/network"};

bool networkdHasInterfaces() {
  for (const char* dir : kNetworkDirs) {
    auto names = platform::ListDir(dir);
    if (!names) continue;
    for (const std::string& name : *names) {
      if (name.ends_with(".network") && name.size() > 8) return true;
    }
  }
  return false;
}

bool enabled(std::string_view state) { return state == "enabled" || state == "enabled-runtime"; }

}  // namespace

std::vector<std::string> finalStageUnits(const std::string& final_unit,
                                         std::string_view final_state,
                                         std::string_view wait_online_state,
                                         bool networkd_has_interfaces) {
  // Masked: the administrator's way to never upgrade.
  if (final_state == "masked" || final_state == "masked-runtime") return {};
  if (!enabled(wait_online_state)) return {kNetworkOnline, final_unit};
  // The wait-online service that enabling systemd-networkd enabled is
  // wanted by network-online.target. With no interface to configure it
  // would wait its whole timeout for one before the upgrade starts.
  if (!networkd_has_interfaces) return {final_unit};
  // Started by name too: on a first boot network-online.target may have
  // been reached long before this pass enabled systemd-networkd, and is then
  // not started again.
  return {kNetworkOnline, kWaitOnline, final_unit};
}

void startFinalStage(const Options& opts, Stage stage, const config::Config& cfg,
                     const state::State& st, const cloudinit::Data* data) {
  if (opts.FinalUnit.empty() || stage != Stage::kBoot) return;
  // The drive was there for this pass; the final stage reads it again.
  const bool due = data != nullptr ? finalStageDue(cfg, *data, st)
                                   : noUpgradeReason(cfg.System, st).empty();
  if (!due) return;

  platform::Command ask;
  ask.program = "systemctl";
  ask.args = {"is-enabled", "--", opts.FinalUnit, kWaitOnline};
  ask.output = platform::Output::kQuiet;
  // Its exit status says only whether both are enabled; each line says what
  // one is. No answer reads as neither masked nor enabled.
  auto lines = platform::ScanLines(platform::RunCommand(ask).output)
                   .value_or(std::vector<std::string>());
  std::vector<std::string> units =
      finalStageUnits(opts.FinalUnit, lines.size() > 0 ? lines[0] : "",
                      lines.size() > 1 ? lines[1] : "", networkdHasInterfaces());
  if (units.empty()) return;

  platform::Command start;
  start.program = "systemctl";
  start.args = {"start", "--no-block", "--"};
  start.args.insert(start.args.end(), units.begin(), units.end());
  start.output = platform::Output::kQuiet;
  platform::Outcome out = platform::RunCommand(start);
  if (out.error) {
    std::string said = out.output;
    while (!said.empty() && said.back() == '\n') said.pop_back();
    platform::LogLine("bootwright: starting " + opts.FinalUnit + ": " + out.error->message() +
                      (said.empty() ? "" : ": " + said));
  }
}

}  // namespace bootwright::run
