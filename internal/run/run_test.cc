// SPDX-License-Identifier: Apache-2.0
#include "internal/run/run.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/cloudinit/datasource.h"
#include "internal/config/config.h"
#include "internal/run/run_internal.h"
#include "internal/state/state.h"

// A whole pass needs a seed drive at a fixed device path; the pass itself
// (order, stages, release, nothing saved on failure) is exercised by
// tests/system/stages_test.sh in a sandbox. Here: what happens before the
// drive is looked for.

namespace bootwright::run {
namespace {

// Exercises what a pass does without a seed drive: filling in defaults, the order of the early
// checks, the choice of units to start and the name given to the system backend. The tests that
// call Run tell from the error text, or from success, how far the pass got. The others call one
// step directly with made-up input, and applyStages takes a Selection built here in place of the
// configured backends. An empty Stage stays empty through withDefaults, because ParseStage reads
// it as both stages.
TEST(RunTest, WithDefaults) {
  Options d = withDefaults({});
  EXPECT_EQ(d.ConfigPath, "/etc/bootwright.yaml");
  EXPECT_EQ(d.StatePath, "/var/lib/bootwright/cloud-init-data.yaml");
  EXPECT_EQ(d.Stage, "");
  Options given = withDefaults({.ConfigPath = "c", .StatePath = "s", .Stage = "x"});
  EXPECT_EQ(given.ConfigPath, "c");
  EXPECT_EQ(given.StatePath, "s");
  EXPECT_EQ(given.Stage, "x");
}

// Run parses the stage before it loads the configuration, so a bad stage is reported even when the
// configuration is unreadable too. The match is exact: case counts, a trailing newline counts, and
// "both" is refused because both stages are asked for with the empty text.
TEST(RunTest, UnknownStageComesBeforeTheConfiguration) {
  static const struct {
    const char* stage;
    const char* want;
  } kCases[] = {
      {"Boot", "unknown stage \"Boot\" (want \"boot\", \"final\", or empty for both)"},
      {"both", "unknown stage \"both\" (want \"boot\", \"final\", or empty for both)"},
      {"boot\n", "unknown stage \"boot\\n\" (want \"boot\", \"final\", or empty for both)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.stage);
    // The configuration path is a directory: reading it would fail.
    auto r = run::Run({.ConfigPath = "/", .StatePath = "", .Stage = c.stage});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.want);
  }
}

// With a valid stage the next failure is the configuration's. Run puts "loading config: " before
// the loader's own message, and returns before FindDataSource is called.
TEST(RunTest, ConfigurationComesBeforeTheDrive) {
  auto r = run::Run({.ConfigPath = "/", .StatePath = "", .Stage = "boot"});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("loading config: reading config /: "))
      << r.error().message();
}

// Success here also shows that a missing configuration file does not fail a pass. Run returns
// before applySeed, the step that loads and saves the state, so the directory must still not exist
// afterwards.
TEST(RunTest, NoDriveIsSuccessWithoutTouchingTheState) {
  // A device at one of these paths could hold a real seed, and Run would then apply it to the
  // machine running the tests.
  for (std::string_view p : cloudinit::candidateDevices) {
    if (std::filesystem::exists(p)) GTEST_SKIP() << p << " exists on this machine";
  }
  std::string missing_state = "/nonexistent-bootwright-test/state.yaml";
  auto r = run::Run({.ConfigPath = "/nonexistent-bootwright-test/config.yaml",
                .StatePath = missing_state,
                .Stage = ""});
  EXPECT_TRUE(r.has_value());
  EXPECT_FALSE(std::filesystem::exists("/nonexistent-bootwright-test"));
}

TEST(RunTest, FinalStageUnits) {
  using Units = std::vector<std::string>;
  const std::string f = "bootwright-final.service";
  static const struct {
    const char* name;
    // The two states stand for the lines "systemctl is-enabled" prints; startFinalStage passes ""
    // for a line that did not come.
    const char* final_state;
    const char* wait_online;
    // Counts only when wait-online is enabled: the "not-found" case has no interface and still
    // gets network-online.target.
    bool interfaces;
    Units units;
  } kCases[] = {
      {"masked: never upgraded", "masked", "enabled", true, {}},
      {"masked for this boot", "masked-runtime", "enabled", true, {}},
      {"networkd enabled, with an interface", "static", "enabled", true,
       {"network-online.target", "systemd-networkd-wait-online.service", f}},
      {"networkd with nothing to configure: no wait for a link", "static", "enabled", false,
       {f}},
      {"wait-online disabled by the administrator", "static", "disabled", true,
       {"network-online.target", f}},
      {"another network manager", "static", "not-found", false, {"network-online.target", f}},
      {"systemctl said nothing", "", "", true, {"network-online.target", f}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(finalStageUnits(f, c.final_state, c.wait_online, c.interfaces), c.units);
  }
}

}  // namespace
}  // namespace bootwright::run

namespace bootwright::run {
namespace {

// The system backend of a pass is handed the chosen name where it reads the
// fqdn: a custom script gets it as CI_FQDN, the builtin kind sets it.
using platform::Result;

// The seed gives hostname "web" and no fqdn, while the meta-data says "vm1". The chosen name "web"
// differs from the empty fqdn, so applyStages hands the backend a renamed copy, recorded as
// "web|web".
TEST(ApplyStagesTest, SystemBackendGetsTheChosenName) {
  struct Recording final : backend::system::Backend {
    // Points outside the backend, since each apply step selects a new one and drops it when the
    // step ends.
    std::vector<std::string>* seen;
    explicit Recording(std::vector<std::string>* s) : seen(s) {}
    Result<void> ApplyFQDN(const cloudinit::UserData* u, bool) override {
      seen->push_back(u->FQDN + "|" + u->Hostname);
      return {};
    }
    Result<bool> ApplyPackageUpgrade(const cloudinit::UserData*, bool) override {
      return false;
    }
  };
  std::vector<std::string> seen;
  Selection select{
      [&](const config::System&) -> Result<std::unique_ptr<backend::system::Backend>> {
        return std::make_unique<Recording>(&seen);
      },
      [](const config::User&) { return backend::user::New("none", "", ""); },
      [](const config::Network&) { return backend::network::New("none", ""); },
  };
  cloudinit::Data data;
  data.UserData = std::make_shared<const cloudinit::UserData>(
      cloudinit::UserData{.Hostname = "web"});
  // The boot stage dereferences this pointer, so even an empty network configuration must be set.
  data.NetworkConfig = std::make_shared<const cloudinit::NetworkConfig>();
  data.MetaData =
      std::make_shared<const cloudinit::MetaData>(cloudinit::MetaData{.LocalHostname = "vm1"});
  state::State st;
  st.FirstRun = true;
  auto r = applyStages(Stage::kBoot, config::Default(), data, st, select);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(seen, std::vector<std::string>{"web|web"});
  EXPECT_EQ(data.UserData->FQDN, "");  // what the state records stays as written
}

}  // namespace
}  // namespace bootwright::run
