// SPDX-License-Identifier: Apache-2.0
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "internal/run/upgrade_due_internal.h"

namespace bootwright::run {
namespace {

// The decision table: every way to no upgrade, each with the one condition
// that decides it, and the one way to an upgrade.
TEST(UpgradeDueTest, DecisionTable) {
  const auto asks = std::make_shared<const cloudinit::UserData>(
      cloudinit::UserData{.PackageUpgrade = true});
  const auto does_not_ask = std::make_shared<const cloudinit::UserData>();
  static const struct {
    const char* name;
    const char* kind;
    int user;  // 0: none recorded, 1: does not ask, 2: asks
    bool applied;
    std::string_view want;
  } kCases[] = {
      {"due, builtin", "builtin", 2, false, ""},
      {"due, custom", "custom", 2, false, ""},
      {"kind none", "none", 2, false, "the system backend is none"},
      {"nothing recorded", "builtin", 0, false, "no user-data is recorded"},
      {"not asked", "builtin", 1, false, "user-data does not ask for one"},
      {"applied", "custom", 2, true, "one was applied already"},
      {"kind none before the rest", "none", 0, true, "the system backend is none"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    state::State st;
    st.UserData = c.user == 0 ? nullptr : c.user == 1 ? does_not_ask : asks;
    st.PackageUpgradeApplied = c.applied;
    config::System system{.Backend = c.kind, .CustomBackend = "/bin/true"};
    EXPECT_EQ(noUpgradeReason(system, st), c.want);
  }
}

}  // namespace
}  // namespace bootwright::run
