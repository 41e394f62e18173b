// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/system/custom.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "internal/backend/script/script_testing.h"
#include "internal/backend/system/system.h"

namespace bootwright::backend::system {
namespace {

using cloudinit::UserData;
using testing::Recorder;
using Env = std::vector<std::string>;

using CustomSystemTest = testing::NoCIVariablesTest;

// Runs the custom backend's two operations with a Recorder as the script and compares what it saw
// with an exact list, nullopt standing for no run. Both tests share this user data, which asks for
// a host name and an upgrade at once, so a variable leaking from one operation into the other
// fails the comparison.
const UserData kBoth = {.FQDN = "Web-1.Example.COM.", .PackageUpgrade = true};

TEST_F(CustomSystemTest, ApplyFQDN) {
  struct Case {
    const char* name;
    const UserData* user;
    bool first_run;
    std::optional<Env> want;  // nullopt: the script does not run
  };
  // Present user data on a first pass, so only the empty FQDN can hold the script back.
  static const UserData kNoFQDN = {.PackageUpgrade = true};
  static const Case kCases[] = {
      {"first pass: the fqdn as written, without the upgrade", &kBoth, true,
       Env{"CI_BACKEND=system", "CI_FQDN=Web-1.Example.COM."}},
      {"later pass", &kBoth, false, std::nullopt},
      {"empty fqdn", &kNoFQDN, true, std::nullopt},
      {"no user data", nullptr, true, std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    // Built through New, so these cases also cover the choice of kind "custom" and the handing
    // over of the script path.
    auto backend = New("custom", recorder.path());
    ASSERT_TRUE(backend);
    auto result = (*backend)->ApplyFQDN(c.user, c.first_run);
    // A skipped run must succeed as well: no case here expects an error.
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(recorder.Seen(), c.want);
  }
}

TEST_F(CustomSystemTest, ApplyPackageUpgrade) {
  struct Case {
    const char* name;
    const UserData* user;
    bool already_applied;
    int status;  // the script's exit status
    // Kept apart from applied because a script can run and fail: status 1 gives ran true, applied
    // false and failed true.
    bool ran;
    bool applied;
    bool failed;
  };
  static const UserData kNoUpgrade = {.FQDN = "host"};
  static const Case kCases[] = {
      {"requested, not yet applied", &kBoth, false, 0, true, true, false},
      {"the run fails: stays due", &kBoth, false, 1, true, false, true},
      {"already applied", &kBoth, true, 0, false, false, false},
      {"not requested", &kNoUpgrade, false, 0, false, false, false},
      {"no user data", nullptr, false, 0, false, false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Recorder recorder(c.status);
    auto result = customBackend(recorder.path())
                      .ApplyPackageUpgrade(c.user, c.already_applied);
    // A failed run must give an error, not false, and the message names the script and its exit
    // status.
    if (c.failed) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(),
                "running custom system backend " + recorder.path() +
                    ": exit status 1");
    } else {
      ASSERT_TRUE(result) << result.error().message();
      EXPECT_EQ(*result, c.applied);
    }
    // Checked after failures too, since a script that exits with 1 has still received its
    // variables.
    if (c.ran) {
      EXPECT_EQ(recorder.Seen(), (Env{"CI_BACKEND=system", "CI_PACKAGE_UPGRADE=true"}));
    } else {
      EXPECT_EQ(recorder.Seen(), std::nullopt);
    }
  }
}

}  // namespace
}  // namespace bootwright::backend::system
