// SPDX-License-Identifier: Apache-2.0
// The steps of Run, for run.cc and its tests only: callers use run.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/run/run.h"

namespace bootwright::run {

// o with an empty ConfigPath and StatePath replaced by kDefaultConfigPath
// and kDefaultStatePath.
Options withDefaults(const Options& o);

// The families' New with the configured kinds: what a pass uses.
Selection selectConfigured();

// The units that a boot stage starts (with "systemctl start --no-block")
// when an upgrade is due, given what "systemctl is-enabled" says of the
// final stage's unit and of systemd-networkd-wait-online.service, and
// whether systemd-networkd has a .network file: none when the final stage
// is masked; else the final stage, after network-online.target, and after
// the wait-online service too when that is enabled, unless it would only
// wait its whole timeout for an interface that no file configures.
std::vector<std::string> finalStageUnits(const std::string& final_unit,
                                         std::string_view final_state,
                                         std::string_view wait_online_state,
                                         bool networkd_has_interfaces);

// After a successful boot stage run with opts.FinalUnit set, when an upgrade
// (or, given data, anything else of the final stage) is due by st (the
// state just saved): starts finalStageUnits without
// waiting for them. A failure to start them is logged; the pass has
// succeeded all the same, and the next boot decides again.
// With data (the drive's), anything finalStageDue finds due starts it too.
void startFinalStage(const Options& opts, Stage stage, const config::Config& cfg,
                     const state::State& st, const cloudinit::Data* data = nullptr);

}  // namespace bootwright::run
