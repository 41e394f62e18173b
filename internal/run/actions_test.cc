// SPDX-License-Identifier: Apache-2.0
#include "internal/run/actions.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/backend/system/write_files.h"
#include "internal/run/run.h"

namespace bootwright::run {
namespace {

using cloudinit::Actions;
using cloudinit::Command;
using cloudinit::Data;
using platform::Result;

Data dataWith(Actions a, std::string instance_id = "") {
  Data d;
  d.UserData = std::make_shared<const cloudinit::UserData>();
  d.NetworkConfig = std::make_shared<const cloudinit::NetworkConfig>();
  d.MetaData = std::make_shared<const cloudinit::MetaData>(
      cloudinit::MetaData{.InstanceID = std::move(instance_id)});
  d.Actions = std::make_shared<const Actions>(std::move(a));
  return d;
}

TEST(ActionsStepsTest, RunCmdInstance) {
  const Actions a{.RunCmd = {{true, {"echo a"}, 0}}};
  Actions changed = a;
  changed.RunCmd[0].Argv[0] = "echo b";
  Actions listed{.RunCmd = {{false, {"echo a"}, 0}}};
  EXPECT_EQ(runCmdInstance(dataWith(a, "i-1")), "instance-id i-1");
  EXPECT_EQ(runCmdInstance(dataWith(changed, "i-1")), "instance-id i-1");
  // Without an id: the list names it, its form included.
  const std::string plain = runCmdInstance(dataWith(a));
  EXPECT_TRUE(plain.starts_with("runcmd sha256:")) << plain;
  EXPECT_NE(plain, runCmdInstance(dataWith(changed)));
  EXPECT_NE(plain, runCmdInstance(dataWith(listed)));
  EXPECT_EQ(updateInstance(dataWith(a)), "no instance-id");
  EXPECT_EQ(updateInstance(dataWith(a, "i-2")), "instance-id i-2");
}

TEST(ActionsStepsTest, FinalStageDue) {
  cloudinit::WriteFile later;
  later.Path = "/etc/later";
  later.Defer = true;
  cloudinit::WriteFile now;
  now.Path = "/etc/now";
  const Actions runcmd{.RunCmd = {{true, {"true"}, 0}}};
  state::State ran;
  ran.RunCmdInstance = "instance-id i-1";
  state::State installed;
  installed.InstalledPackages = {"curl"};
  state::State later_written;
  later_written.WrittenFiles = {{"/etc/later", backend::system::entryDigest(later), "x"}};
  state::State updated;
  updated.PackageUpdateInstance = "instance-id i-1";
  struct Case {
    const char* name;
    Data data;
    state::State st;
    bool due;
    std::string backend = "builtin";
  };
  const Case cases[] = {
      {"nothing asked", dataWith({}), {}, false},
      {"a package", dataWith({.Packages = {{"curl", ""}}}), {}, true},
      {"the package installed", dataWith({.Packages = {{"curl", ""}}}), installed, false},
      {"another version of it", dataWith({.Packages = {{"curl", "8"}}}), installed, true},
      {"package_update", dataWith({.PackageUpdate = true}, "i-1"), {}, true},
      {"package_update done for the instance", dataWith({.PackageUpdate = true}, "i-1"),
       updated, false},
      {"commands", dataWith(runcmd, "i-1"), {}, true},
      {"commands ran for the instance", dataWith(runcmd, "i-1"), ran, false},
      {"a new instance", dataWith(runcmd, "i-2"), ran, true},
      {"a deferred file", dataWith({.WriteFiles = {later}}), {}, true},
      {"the deferred file written", dataWith({.WriteFiles = {later}}), later_written, false},
      {"a boot stage file only", dataWith({.WriteFiles = {now}}), {}, false},
      {"system backend none", dataWith(runcmd, "i-1"), {}, false, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::Config cfg = config::Default();
    cfg.System.Backend = c.backend;
    EXPECT_EQ(finalStageDue(cfg, c.data, c.st), c.due);
  }
}

// A system backend that logs its calls.
class Logging final : public backend::system::Backend {
 public:
  explicit Logging(std::vector<std::string>* log, bool fail_commands)
      : log_(log), fail_commands_(fail_commands) {}
  Result<void> ApplyFQDN(const cloudinit::UserData*, bool) override {
    log_->push_back("fqdn");
    return {};
  }
  Result<bool> ApplyPackageUpgrade(const cloudinit::UserData*, bool) override {
    log_->push_back("upgrade");
    return false;
  }
  Result<void> ApplyWriteFiles(std::span<const cloudinit::WriteFile> files, bool deferred,
                               std::vector<state::WrittenFile>* written) override {
    log_->push_back(deferred ? "deferred files" : "files");
    for (const auto& f : files) {
      if (f.Defer == deferred) {
        written->push_back({f.Path, backend::system::entryDigest(f), ""});
      }
    }
    return {};
  }
  Result<bool> ApplyPackages(const PackageRequest& r) override {
    std::string line = "packages";
    for (const auto& p : r.install) line += " " + p.Spec();
    log_->push_back(line);
    return true;
  }
  Result<bool> ApplyRunCmd(std::span<const Command> commands,
                           const std::function<Result<void>()>& before_first) override {
    TRY(before_first());
    log_->push_back("runcmd " + std::to_string(commands.size()));
    if (fail_commands_) return platform::Fail("runcmd entry 1: exit status 1");
    return true;
  }

 private:
  std::vector<std::string>* log_;
  bool fail_commands_;
};

TEST(ActionsStepsTest, FinalStageOrderAndRecords) {
  cloudinit::WriteFile now, later;
  now.Path = "/etc/now";
  later.Path = "/etc/later";
  later.Defer = true;
  const Data data = dataWith({.WriteFiles = {now, later},
                              .Packages = {{"curl", ""}},
                              .RunCmd = {{true, {"a"}, 0}, {false, {"b"}, 0}}},
                             "i-1");
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "a command fails" : "all succeed");
    std::vector<std::string> log;
    Selection select;
    select.System = [&](const config::System&) -> Result<std::unique_ptr<backend::system::Backend>> {
      return std::make_unique<Logging>(&log, fail);
    };
    select.User = [&](const config::User&) -> Result<std::unique_ptr<backend::user::Backend>> {
      return backend::user::New("none", "", "");
    };
    select.Network =
        [&](const config::Network&) -> Result<std::unique_ptr<backend::network::Backend>> {
      return backend::network::New("none", "");
    };
    state::State st;
    std::vector<state::State> saved;
    auto save = [&](const state::State& s) -> Result<void> {
      saved.push_back(s);
      return {};
    };
    auto r = applyStages(Stage::kBoth, config::Default(), data, st, select, save);
    EXPECT_EQ(r.has_value(), !fail);
    EXPECT_EQ(log, (std::vector<std::string>{"fqdn", "files", "upgrade", "packages curl",
                                             "deferred files", "runcmd 2"}));
    // Saved once, before the commands, with everything done so far.
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].RunCmdInstance, "instance-id i-1");
    EXPECT_EQ(saved[0].InstalledPackages, std::vector<std::string>{"curl"});
    EXPECT_EQ(saved[0].WrittenFiles.size(), 2u);

    // The next pass with the saved state: nothing of it again.
    log.clear();
    state::State next = saved[0];
    ASSERT_TRUE(applyStages(Stage::kBoth, config::Default(), data, next, select, save));
    EXPECT_EQ(log, (std::vector<std::string>{"fqdn", "upgrade"}));
  }
}

}  // namespace
}  // namespace bootwright::run
