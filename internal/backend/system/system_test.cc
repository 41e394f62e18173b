// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/system/system.h"

#include <gtest/gtest.h>

#include "internal/backend/system/builtin.h"

namespace bootwright::backend::system {
namespace {

TEST(NewTest, BuiltinUsesTheSystemPathsAndDropsTheScript) {
  auto b = New("builtin", "/usr/local/sbin/ignored");
  ASSERT_TRUE(b.has_value()) << b.error().message();
  auto* builtin = dynamic_cast<builtinBackend*>(b->get());
  ASSERT_NE(builtin, nullptr);
  EXPECT_EQ(builtin->hostnamePath, "/etc/hostname");
  EXPECT_EQ(builtin->hostsPath, "/etc/hosts");
  EXPECT_EQ(builtin->debianVersionPath, "/etc/debian_version");
}

// The table lookup itself is tested with the shared PickKind; here only
// that this family's table and name are the ones used.
TEST(NewTest, KindsOutsideTheFamilyAreUnknown) {
  Result<std::unique_ptr<Backend>> got = New("systemd", "");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "system: unknown backend \"systemd\"");
}

TEST(NoneTest, DoesNothingAndNeverCountsTheUpgradeApplied) {
  auto b = New("none", "");
  ASSERT_TRUE(b.has_value()) << b.error().message();
  ASSERT_NE(dynamic_cast<noneBackend*>(b->get()), nullptr);
  cloudinit::UserData u;
  u.FQDN = "a.b.c";
  u.PackageUpgrade = true;
  EXPECT_TRUE((*b)->ApplyFQDN(&u, true).has_value());
  auto applied = (*b)->ApplyPackageUpgrade(&u, false);
  ASSERT_TRUE(applied.has_value());
  EXPECT_FALSE(*applied);
}

}  // namespace
}  // namespace bootwright::backend::system
