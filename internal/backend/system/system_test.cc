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

TEST(NewTest, KindsOutsideTheFamilyAreUnknown) {
  static const struct {
    const char* kind;
    const char* error;
  } kCases[] = {
      {"", "system: unknown backend \"\""},
      {"Builtin", "system: unknown backend \"Builtin\""},
      {"builtin ", "system: unknown backend \"builtin \""},
      {"systemd", "system: unknown backend \"systemd\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.kind);
    auto b = New(c.kind, "");
    ASSERT_FALSE(b.has_value());
    EXPECT_EQ(b.error().message(), c.error);
  }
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
