// SPDX-License-Identifier: Apache-2.0
#include "internal/run/run.h"

#include <optional>
#include <string>
#include <utility>

#include "internal/backend/network/network.h"
#include "internal/backend/system/system.h"
#include "internal/backend/user/user.h"
#include "internal/cloudinit/datasource.h"
#include "internal/cloudinit/hostname.h"
#include "internal/cloudinit/passwords.h"
#include "internal/config/config.h"
#include "internal/platform/log.h"
#include "internal/platform/notify.h"
#include "internal/platform/quote.h"
#include "internal/platform/signals.h"
#include "internal/run/actions.h"
#include "internal/run/run_internal.h"
#include "internal/state/state.h"

namespace bootwright::run {

using platform::Error;
using platform::Fail;
using platform::Quote;
using platform::Result;

Options withDefaults(const Options& o) {
  Options d = o;
  if (d.ConfigPath.empty()) d.ConfigPath = kDefaultConfigPath;
  if (d.StatePath.empty()) d.StatePath = kDefaultStatePath;
  return d;
}

namespace {

// The four apply steps share one shape: select the family's backend for
// this one call, call one operation of it, wrap its error. A selection
// failure already names the family and is returned unchanged.

Result<void> applySystemFQDN(const Selection& select, const config::System& c,
                             const cloudinit::UserData& next,
                             const state::State& st) {
  auto b = TRY(select.System(c));
  if (auto r = b->ApplyFQDN(&next, st.FirstRun); !r) {
    return Fail(Error::Wrap("system backend: ", r.error()));
  }
  return {};
}

Result<void> applyUser(const Selection& select, const config::User& c,
                       const cloudinit::UserData& next, const state::State& st) {
  auto b = TRY(select.User(c));
  if (auto r = b->Apply(&next, st.UserData.get()); !r) {
    return Fail(Error::Wrap("user backend: ", r.error()));
  }
  return {};
}

Result<void> applyNetwork(const Selection& select, const config::Network& c,
                          const cloudinit::NetworkConfig& next,
                          const state::State& st) {
  auto b = TRY(select.Network(c));
  if (auto r = b->Apply(&next, st.NetworkConfig.get()); !r) {
    return Fail(Error::Wrap("network backend: ", r.error()));
  }
  return {};
}

Result<void> applyPackageUpgrade(const Selection& select,
                                 const config::System& c,
                                 const cloudinit::UserData& next,
                                 state::State& st) {
  auto b = TRY(select.System(c));
  auto applied = b->ApplyPackageUpgrade(&next, st.PackageUpgradeApplied);
  if (!applied) return Fail(Error::Wrap("system backend: ", applied.error()));
  if (*applied) st.PackageUpgradeApplied = true;
  return {};
}

// A stop signal (SIGTERM, SIGINT, SIGHUP) ends the pass at the next step
// boundary. A step it cut short (its program was passed the signal) reports
// the signal rather than its own failure.
Result<void> stopped(Result<void> step = {}) {
  if (int sig = platform::StopSignal()) {
    return Fail("stopped by signal: " + platform::SignalName(sig));
  }
  return step;
}

// Everything after the drive is mounted: state, stages, record, save.
Result<void> applySeed(const Options& opts, Stage stage, const config::Config& cfg,
                       const cloudinit::Data& seed) {
  auto loaded = state::Load(opts.StatePath);
  if (!loaded) return Fail(Error::Wrap("loading state: ", loaded.error()));
  state::State st = std::move(*loaded);
  TRY(stopped());
  const cloudinit::Data data = TRY(WithHashedPasswords(seed, st.UserData.get()));

  // What this pass records is known now. A state that could not be saved
  // fails the pass before anything is applied; applied first, it would be
  // applied again, and fail again, at every boot.
  state::State next = st;
  next.UserData = data.UserData;
  next.NetworkConfig = data.NetworkConfig;
  auto text = state::EncodeForSave(next);
  if (!text) return Fail(Error::Wrap("saving state: ", text.error()));

  // What the network step leaves out of the seed, said once by each pass
  // that runs it: the pass goes on without it.
  if (RunsBoot(stage)) {
    for (const cloudinit::NetworkNote& n : data.NetworkNotes) {
      platform::LogLine("bootwright: network-config:" + std::to_string(n.line) + ": " + n.message);
    }
  }
  // Saved before runcmd's first command: what has been done so far, and
  // that the list ran.
  auto save_now = [&](const state::State& done) -> Result<void> {
    state::State now = next;
    recordDone(done, &now);
    auto r = state::Save(opts.StatePath, now);
    if (!r) return Fail(Error::Wrap("saving state: ", r.error()));
    return {};
  };
  TRY(applyStages(stage, cfg, data, st, selectConfigured(), save_now));

  // The stages change only what they record of what was done.
  if (recordDone(st, &next)) {
    text = state::EncodeForSave(next);
    if (!text) return Fail(Error::Wrap("saving state: ", text.error()));
  }
  if (auto r = state::SaveEncoded(opts.StatePath, *text); !r) {
    return Fail(Error::Wrap("saving state: ", r.error()));
  }
  startFinalStage(opts, stage, cfg, next, &data);
  return {};
}

}  // namespace

Selection selectConfigured() {
  return Selection{
      [](const config::System& c) {
        return backend::system::New(c.Backend, c.CustomBackend);
      },
      [](const config::User& c) {
        return backend::user::New(c.Backend, c.CustomBackend, c.DefaultUser,
                                  c.DefaultGroups, c.DefaultSudo);
      },
      [](const config::Network& c) {
        return backend::network::New(c.Backend, c.CustomBackend);
      },
  };
}

Result<void> applyStages(Stage stage, const config::Config& cfg,
                         const cloudinit::Data& data, state::State& st,
                         const Selection& select,
                         const std::function<Result<void>(const state::State&)>& save) {
  if (RunsBoot(stage)) {
    // The system backend gets the name the seed chose where it reads the
    // fqdn; the state records the user data as the seed wrote it.
    // A copy only when the name is not the fqdn itself: user-data may be
    // as large as its limits allow.
    std::optional<cloudinit::UserData> renamed;
    if (cloudinit::ChosenFQDN(*data.UserData, data.MetaData.get()) != data.UserData->FQDN) {
      renamed = cloudinit::WithChosenFQDN(*data.UserData, data.MetaData.get());
    }
    TRY(stopped(applySystemFQDN(select, cfg.System, renamed ? *renamed : *data.UserData, st)));
    TRY(stopped(applyUser(select, cfg.User, *data.UserData, st)));
    // After the account, whose user and group an entry may name; before
    // the network, which a file may configure.
    TRY(stopped(applyWriteFiles(select, cfg.System, data, st, /*deferred=*/false)));
    TRY(stopped(applyNetwork(select, cfg.Network, *data.NetworkConfig, st)));
  }
  if (RunsFinal(stage)) {
    const bool upgraded_before = st.PackageUpgradeApplied;
    TRY(stopped(applyPackageUpgrade(select, cfg.System, *data.UserData, st)));
    const bool lists_fresh = !upgraded_before && st.PackageUpgradeApplied;
    TRY(stopped(applyPackages(select, cfg.System, data, st, lists_fresh)));
    TRY(stopped(applyWriteFiles(select, cfg.System, data, st, /*deferred=*/true)));
    TRY(stopped(applyRunCmd(select, cfg.System, data, st, save)));
  }
  return {};
}

Result<cloudinit::Data> WithHashedPasswords(const cloudinit::Data& data,
                                            const cloudinit::UserData* prev) {
  cloudinit::Data out = data;
  if (data.UserData == nullptr) return out;
  // No password to hash: the record as it is, without a copy (user-data
  // may be as large as its limits allow).
  const cloudinit::UserData& u = *data.UserData;
  if ((u.Password.empty() || cloudinit::IsCryptHash(u.Password)) && u.PasswordHash.empty() &&
      !u.UserAccount && u.Users.empty() && !u.ChPasswd) {
    return out;
  }
  auto user_data = std::make_shared<cloudinit::UserData>(*data.UserData);
  if (auto r = cloudinit::HashClearTexts(user_data.get(), prev); !r) {
    return Fail(Error::Wrap("user-data: ", r.error()));
  }
  out.UserData = std::move(user_data);
  return out;
}

void DefineFileFlags(platform::FlagSet& flags, Options& opts) {
  flags.String("config", &opts.ConfigPath, kDefaultConfigPath,
               "path to the bootwright config file");
  flags.String("state", &opts.StatePath, kDefaultStatePath,
               "path to the bootwright state file");
}

namespace {

// A failed message is only logged: the pass itself succeeded.
void notifyReady(const Options& opts) {
  if (auto r = platform::NotifyReady(opts.NotifySocket); !r) {
    platform::LogLine("bootwright: " + r.error().message());
  }
}

}  // namespace

Result<Stage> ParseStage(std::string_view stage) {
  if (stage.empty()) return Stage::kBoth;
  if (stage == "boot") return Stage::kBoot;
  if (stage == "final") return Stage::kFinal;
  return Fail("unknown stage " + Quote(stage) + " (want " + Quote("boot") + ", " +
              Quote("final") + ", or empty for both)");
}

Result<void> Run(const Options& given) {
  const Options opts = withDefaults(given);
  const Stage stage = TRY(ParseStage(opts.Stage));

  auto cfg = config::Load(opts.ConfigPath);
  if (!cfg) return Fail(Error::Wrap("loading config: ", cfg.error()));

  // From here a stop signal ends the pass through its normal way out, so
  // that the drive is released: found's cleanup runs when Run returns.
  platform::StopSignals stop_signals;
  auto found = cloudinit::FindDataSource();
  TRY(stopped());
  if (!found) {
    if (found.error().Is(cloudinit::ErrNoDataSource)) {
      platform::LogLine("bootwright: " + found.error().message() + "; nothing to do");
      notifyReady(opts);
      return {};
    }
    return Fail(Error::Wrap("loading cloud-init data: ", found.error()));
  }

  TRY(applySeed(opts, stage, *cfg, found->Data));
  // What follows the pass is the drive's release alone: the units ordered
  // after the boot stage need not wait for the unmount.
  notifyReady(opts);
  return {};
}

}  // namespace bootwright::run
