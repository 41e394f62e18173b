// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/network/network.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/backend/network/systemd.h"

namespace bootwright::backend::network {
namespace {

TEST(NewTest, SystemdStartsWithEmptyPathsSoTheDefaultsApply) {
  Result<std::unique_ptr<Backend>> got = New("systemd", "/ignored");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  auto* b = dynamic_cast<systemdBackend*>(got->get());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->networkDir, "");
  EXPECT_EQ(b->resolvedConf, "");
}

TEST(NewTest, NoneDoesNothing) {
  Result<std::unique_ptr<Backend>> got = New("none", "/ignored");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_NE(dynamic_cast<noneBackend*>(got->get()), nullptr);
  const cloudinit::NetworkConfig config{
      .Version = 1,
      .Config = {{.Type = "physical", .MACAddress = "52:54:00:12:34:56"}}};
  EXPECT_TRUE((*got)->Apply(&config, nullptr).has_value());
}

// The table lookup itself is tested with the shared PickKind; here only
// that this family's table and name are the ones used.
TEST(NewTest, KindsOutsideTheFamilyAreUnknown) {
  Result<std::unique_ptr<Backend>> got = New("builtin", "");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "network: unknown backend \"builtin\"");
}

}  // namespace
}  // namespace bootwright::backend::network
