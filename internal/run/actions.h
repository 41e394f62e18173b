// SPDX-License-Identifier: Apache-2.0
// The steps of a pass for write_files, packages, package_update and runcmd,
// for run.cc, final_stage.cc and their tests: callers use run.h.
#pragma once

#include <functional>
#include <string>

#include "internal/cloudinit/datasource.h"
#include "internal/config/config.h"
#include "internal/platform/error.h"
#include "internal/run/run.h"
#include "internal/state/state.h"

namespace bootwright::run {

// What names the instance for package_update: "instance-id ID" of the
// seed's meta-data, or "no instance-id".
std::string updateInstance(const cloudinit::Data& data);
// What names the instance for runcmd: "instance-id ID", or without one
// "runcmd sha256:DIGEST" of the list, so that a changed list counts as a
// new instance.
std::string runCmdInstance(const cloudinit::Data& data);

// The write_files entries of the boot stage (deferred false) or of the
// final stage, with the system backend; st.WrittenFiles takes what it
// records. "system backend: %w".
platform::Result<void> applyWriteFiles(const Selection& select, const config::System& c,
                                       const cloudinit::Data& data, state::State& st,
                                       bool deferred);

// The packages st does not record as installed, and the lists' refresh
// when package_update asks for it and it was not done for this instance
// (or when packages are to be installed); lists_fresh: this stage's upgrade
// refreshed them. What the backend reports done is recorded in st.
platform::Result<void> applyPackages(const Selection& select, const config::System& c,
                                     const cloudinit::Data& data, state::State& st,
                                     bool lists_fresh);

// The runcmd list, unless st records that it ran for this instance. Right
// before the first command st records that it did, and save (when given)
// is called with st, so that no later failure or power cut runs the list
// again.
platform::Result<void> applyRunCmd(const Selection& select, const config::System& c,
                                   const cloudinit::Data& data, state::State& st,
                                   const std::function<platform::Result<void>(const state::State&)>& save);

// Whether the final stage has anything to do for data with st (the state
// the boot stage saved): the upgrade, a package, the lists' refresh, a
// deferred file, the commands. Never with the system backend "none".
bool finalStageDue(const config::Config& cfg, const cloudinit::Data& data,
                   const state::State& st);

// Copies what the stages record beyond the records (the upgrade's flag,
// the files, packages and instances) from st to *to; whether anything
// changed.
bool recordDone(const state::State& st, state::State* to);

}  // namespace bootwright::run
