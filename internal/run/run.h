// SPDX-License-Identifier: Apache-2.0
// The pass driver: one pass from configuration to saved state.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/backend/network/network.h"
#include "internal/backend/system/system.h"
#include "internal/backend/user/user.h"
#include "internal/cloudinit/datasource.h"
#include "internal/config/config.h"
#include "internal/platform/error.h"
#include "internal/platform/flags.h"
#include "internal/state/state.h"

namespace bootwright::run {

struct Options {
  std::string ConfigPath;  // empty: "/etc/bootwright.yaml"
  std::string StatePath;   // empty: "/var/lib/bootwright/cloud-init-data.yaml"
  std::string Stage;       // empty for both, "boot" or "final"
  // The unit of the final stage, which a successful boot stage starts when
  // an upgrade is due (BOOTWRIGHT_FINAL_UNIT, which the boot stage's unit
  // sets); empty: none is started.
  std::string FinalUnit{};
  // The service manager's socket (NOTIFY_SOCKET), which the boot stage's
  // unit (Type=notify) gives: told "ready" once the pass has saved its
  // state, before the drive is released; empty: nothing is told.
  std::string NotifySocket{};
};

// The stages a pass runs, as Options' Stage names them.
enum class Stage { kBoth, kBoot, kFinal };

// Stage of "", "boot" or "final"; any other text is
// "unknown stage %q (want "boot", "final", or empty for both)".
platform::Result<Stage> ParseStage(std::string_view stage);
inline bool RunsBoot(Stage s) { return s != Stage::kFinal; }
inline bool RunsFinal(Stage s) { return s != Stage::kBoot; }

inline constexpr char kDefaultConfigPath[] = "/etc/bootwright.yaml";
inline constexpr char kDefaultStatePath[] =
    "/var/lib/bootwright/cloud-init-data.yaml";

// Defines the -config and -state flags, which every program that reads
// what a pass reads takes.
void DefineFileFlags(platform::FlagSet& flags, Options& opts);

// One pass. With no seed drive present: one log line and success.
platform::Result<void> Run(const Options& opts);

// How the apply steps select a family's backend for each call.
struct Selection {
  std::function<platform::Result<std::unique_ptr<backend::system::Backend>>(
      const config::System&)>
      System;
  std::function<platform::Result<std::unique_ptr<backend::user::Backend>>(
      const config::User&)>
      User;
  std::function<platform::Result<std::unique_ptr<backend::network::Backend>>(
      const config::Network&)>
      Network;
};

// The apply steps of a pass for the stage ("" for both, "boot" or "final"),
// each with a backend from select: host name, user and network unless the
// stage is "final", then the package upgrade unless it is "boot", which sets
// st.PackageUpgradeApplied when applied. The boot stage writes the
// write_files entries after the user; the final stage installs the
// packages after the upgrade, then writes the deferred entries, then runs
// runcmd, right before whose first command save (when given) gets st. The
// first failure ends it.
platform::Result<void> applyStages(Stage stage,
                                   const config::Config& cfg,
                                   const cloudinit::Data& data,
                                   state::State& st, const Selection& select,
                                   const std::function<platform::Result<void>(
                                       const state::State&)>& save = {});

// data with every clear-text password of its user-data hashed
// (cloudinit::HashClearTexts, keeping prev's hashes that still match), as
// a pass hands it to the backends and records it.
platform::Result<cloudinit::Data> WithHashedPasswords(const cloudinit::Data& data,
                                                      const cloudinit::UserData* prev);

}  // namespace bootwright::run
