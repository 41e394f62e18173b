// SPDX-License-Identifier: Apache-2.0
#include "internal/platform/userdb.h"

#include <gtest/gtest.h>

namespace bootwright::platform {
namespace {

// Looks up accounts in the user database of the machine that runs the tests, by name and by id
// text, and checks both the accounts found and the exact error messages. That database must have
// root with user and group id 0 and a home directory, and must lack the name and the id used as
// unknown.
TEST(UserDbTest, FindsRootByNameAndId) {
  Result<Account> by_name = LookupUser("root");
  ASSERT_TRUE(by_name) << by_name.error().message();
  EXPECT_EQ(by_name->name, "root");
  EXPECT_EQ(by_name->uid, 0u);
  EXPECT_EQ(by_name->gid, 0u);
  EXPECT_FALSE(by_name->home.empty());

  // Leading zeros are allowed, so both texts name id 0.
  for (const char* id : {"0", "000"}) {
    SCOPED_TRACE(id);
    Result<Account> by_id = LookupUserId(id);
    ASSERT_TRUE(by_id) << by_id.error().message();
    EXPECT_EQ(by_id->name, "root");
    EXPECT_EQ(by_id->home, by_name->home);
  }
}

// 4294967290 fits uid_t and reaches the database, while 4294967295 is (uid_t)-1 and is refused
// while parsing.
TEST(UserDbTest, Failures) {
  const struct {
    const char* name;
    // The lookups run while the table is built. The NUL row passes length 6, since otherwise the
    // string would end at "root" and the lookup would succeed.
    Result<Account> got;
    std::string want;
  } kCases[] = {
      {"unknown name", LookupUser("no-such-user.bootwright"),
       "user: unknown user no-such-user.bootwright"},
      {"empty name", LookupUser(""), "user: unknown user "},
      {"name cut at NUL", LookupUser(std::string("root\0x", 6)),
       "user: unknown user \"root\\x00x\""},
      {"control characters shown escaped", LookupUser("no-such\nuser\x1b[2K"),
       "user: unknown user \"no-such\\nuser\\x1b[2K\""},
      {"unknown id", LookupUserId("4294967290"), "user: unknown userid 4294967290"},
      {"unknown id, leading zeros", LookupUserId("04294967290"),
       "user: unknown userid 4294967290"},
      {"not a number", LookupUserId("root"), "user: invalid userid \"root\""},
      {"negative", LookupUserId("-1"), "user: invalid userid \"-1\""},
      {"plus sign", LookupUserId("+0"), "user: invalid userid \"+0\""},
      {"spaces", LookupUserId(" 0 "), "user: invalid userid \" 0 \""},
      {"digits then text", LookupUserId("0x1"), "user: invalid userid \"0x1\""},
      {"empty id", LookupUserId(""), "user: invalid userid \"\""},
      {"no id", LookupUserId("4294967295"), "user: invalid userid \"4294967295\""},
      {"beyond 64 bits", LookupUserId("18446744073709551616"),
       "user: invalid userid \"18446744073709551616\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Stops the test before error() is called on a result that holds an account.
    ASSERT_FALSE(c.got);
    EXPECT_EQ(c.got.error().message(), c.want);
  }
}

}  // namespace
}  // namespace bootwright::platform
