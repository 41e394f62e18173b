// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/network/prefix.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace bootwright::backend::network {
namespace {

using cloudinit::Subnet;
using platform::Result;

// Runs prefixLength over a table of subnet types and netmask texts and checks either the number it
// returns or the exact error text. The rows go from empty netmasks, where the type picks the
// default, through texts without a dot, read as integers, to dotted netmasks, where the leading
// one bits are counted. A row that fails an ASSERT ends the test, so later rows do not run.
TEST(PrefixLengthTest, Table) {
  struct Case {
    const char* type;
    const char* netmask;
    // Compared only when error is nullptr; the rows that expect an error leave it 0.
    long long want;
    const char* error;  // nullptr: no error
  };
  static const Case kCases[] = {
      {"static", "", 32, nullptr},
      {"static6", "", 64, nullptr},
      {"manual", "", 32, nullptr},
      {"static", "24", 24, nullptr},
      {"static", "  \t24", 24, nullptr},
      {"static", "+24", 24, nullptr},
      {"static", "024", 24, nullptr},
      {"static", "24abc", 24, nullptr},
      {"static", "0x18", 0, nullptr},
      {"static", "-1", -1, nullptr},
      {"static", "200", 200, nullptr},
      {"static", "abc", 0, "invalid netmask/prefix \"abc\""},
      {"static", "\n24", 0, "invalid netmask/prefix \"\\n24\""},
      {"static", "ffff:ff00::", 0, "invalid netmask/prefix \"ffff:ff00::\""},
      {"static", "9223372036854775808", 0,
       "invalid netmask/prefix \"9223372036854775808\""},
      {"static", "255.255.255.0", 24, nullptr},
      {"static6", "255.255.255.0", 24, nullptr},
      {"static", "255.255.254.0", 23, nullptr},
      {"static", "255.255.255.255", 32, nullptr},
      {"static", "0.0.0.0", 0, nullptr},
      {"static", "128.0.0.0", 1, nullptr},
      {"static", "255.0.255.0", 0, nullptr},
      {"static", "255.255.255.1", 0, nullptr},
      {"static", "255.255.255", 0, "invalid netmask \"255.255.255\""},
      {"static", "255.255.255.00", 0, "invalid netmask \"255.255.255.00\""},
      {"static", "1.2.3.4.5", 0, "invalid netmask \"1.2.3.4.5\""},
      {"static", " 255.255.255.0", 0, "invalid netmask \" 255.255.255.0\""},
      {"static", "::ffff:255.255.255.0", 24, nullptr},
      {"static", "::255.255.255.0", 0,
       "invalid IPv4 netmask \"::255.255.255.0\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.type) + " \"" + c.netmask + "\"");
    Result<std::int64_t> got = prefixLength(Subnet{c.type, "", c.netmask, ""});
    if (c.error != nullptr) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.error);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.want);
    }
  }
}

}  // namespace
}  // namespace bootwright::backend::network
