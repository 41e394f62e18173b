// SPDX-License-Identifier: Apache-2.0
#include "internal/run/upgrade_due.h"

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "internal/platform/testing.h"

namespace bootwright::run {
namespace {

// The drive as the tests see it; asked counts the questions.
int asked = 0;
bool present() { return ++asked, true; }
bool absent() { return ++asked, false; }

// The decision table: every way to no upgrade, each with the one condition
// that decides it, and the one way to an upgrade. The drive is asked only
// when everything else says an upgrade is due.
TEST(UpgradeDueTest, DecisionTable) {
  const auto asks = std::make_shared<const cloudinit::UserData>(
      cloudinit::UserData{.PackageUpgrade = true});
  const auto does_not_ask = std::make_shared<const cloudinit::UserData>();
  static const struct {
    const char* name;
    const char* kind;
    int user;  // 0: none recorded, 1: does not ask, 2: asks
    bool applied;
    bool (*drive)();
    std::string_view want;
    bool drive_asked;
  } kCases[] = {
      {"due, builtin", "builtin", 2, false, present, "", true},
      {"due, custom", "custom", 2, false, present, "", true},
      {"kind none", "none", 2, false, present, "the system backend is none", false},
      {"nothing recorded", "builtin", 0, false, present, "no user-data is recorded", false},
      {"not asked", "builtin", 1, false, present, "user-data does not ask for one", false},
      {"applied", "custom", 2, true, present, "one was applied already", false},
      {"no drive", "builtin", 2, false, absent, "no seed drive is present", true},
      {"kind none before the rest", "none", 0, true, absent, "the system backend is none", false},
      {"applied, no drive", "builtin", 2, true, absent, "one was applied already", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    state::State st;
    st.UserData = c.user == 0 ? nullptr : c.user == 1 ? does_not_ask : asks;
    st.PackageUpgradeApplied = c.applied;
    config::System system{.Backend = c.kind, .CustomBackend = "/bin/true"};
    asked = 0;
    EXPECT_EQ(noUpgradeReason(system, st, c.drive), c.want);
    EXPECT_EQ(asked, c.drive_asked ? 1 : 0);
  }
}

class UpgradeDueFilesTest : public testing::TempDirTest {};

// The files as a pass reads them: defaults for a missing configuration, the
// state's errors only when a drive is there, a pass's error texts.
TEST_F(UpgradeDueFilesTest, ReadsTheFilesAsAPassDoes) {
  const std::string due_state =
      "user_data:\n    package_upgrade: true\npackage_upgrade_applied: false\n";
  const std::string applied_state =
      "user_data:\n    package_upgrade: true\npackage_upgrade_applied: true\n";
  static const struct {
    const char* name;
    const char* config;  // nullptr: no file
    const char* state;   // nullptr: no file; "due" or "applied"; else the text
    bool (*drive)();
    bool due;
    std::string_view reason;
    const char* error;  // the start of the error message, when one
  } kCases[] = {
      {"defaults, due", nullptr, "due", present, true, "", nullptr},
      {"defaults, applied", nullptr, "applied", present, false, "one was applied already", nullptr},
      {"no state file", nullptr, nullptr, present, false, "no user-data is recorded", nullptr},
      {"kind none, the state not read", "system:\n  backend: none\n", "[", present, false,
       "the system backend is none", nullptr},
      {"due, no drive", nullptr, "due", absent, false, "no seed drive is present", nullptr},
      {"bad state, no drive", nullptr, "[", absent, false, "no seed drive is present", nullptr},
      {"bad state, a drive", nullptr, "user_data: [", present, false, "",
       "loading state: parsing state "},
      {"bad configuration", "system:\n  backend: apt\n", "due", present, false, "",
       "loading config: system: invalid backend \"apt\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string config = Path("bootwright.yaml"), state = Path("state.yaml");
    std::filesystem::remove(config);
    std::filesystem::remove(state);
    if (c.config != nullptr) Write("bootwright.yaml", c.config);
    if (c.state != nullptr) {
      std::string_view s = c.state;
      Write("state.yaml", s == "due" ? due_state : s == "applied" ? applied_state : std::string(s));
    }
    auto r = UpgradeDue({.ConfigPath = config, .StatePath = state, .Stage = ""}, c.drive);
    if (c.error != nullptr) {
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().message().starts_with(c.error)) << r.error().message();
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->Due, c.due);
    EXPECT_EQ(r->Reason, c.reason);
  }
}

}  // namespace
}  // namespace bootwright::run
