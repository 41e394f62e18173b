// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/user/user.h"

#include <memory>

#include "gtest/gtest.h"
#include "internal/backend/user/builtin.h"

namespace bootwright::backend::user {
namespace {

TEST(NewTest, BuiltinTakesTheDefaultUserOnly) {
  Result<std::unique_ptr<Backend>> got = New("builtin", "/s", "u");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  auto* builtin = dynamic_cast<builtinBackend*>(got->get());
  ASSERT_NE(builtin, nullptr);
  EXPECT_EQ(builtin->defaultUser, "u");
}

TEST(NewTest, NoneDoesNothing) {
  Result<std::unique_ptr<Backend>> got = New("none", "/s", "u");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_NE(dynamic_cast<noneBackend*>(got->get()), nullptr);
  cloudinit::UserData data{.Password = "$6$x", .User = "root"};
  EXPECT_TRUE((*got)->Apply(&data, nullptr).has_value());
  EXPECT_TRUE((*got)->Apply(nullptr, nullptr).has_value());
}

// The table lookup itself is tested with the shared PickKind; here only
// that this family's table and name are the ones used.
TEST(NewTest, KindsOutsideTheFamilyAreUnknown) {
  Result<std::unique_ptr<Backend>> got = New("systemd", "/s", "u");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "user: unknown backend \"systemd\"");
}

}  // namespace
}  // namespace bootwright::backend::user
