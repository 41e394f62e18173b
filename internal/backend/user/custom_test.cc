// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/user/custom.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "internal/backend/script/script_testing.h"
#include "internal/backend/user/user.h"
#include "internal/cloudinit/passwords.h"

namespace bootwright::backend::user {
namespace {

using cloudinit::UserData;
using testing::Recorder;
using testing::ScratchDir;
using testing::WriteScript;
using Env = std::vector<std::string>;

using CustomUserTest = testing::NoCIVariablesTest;

// Each case compares the whole list the script saw, so an unset field must still arrive as an
// empty variable, such as "CI_USER=", and not be left out.
TEST_F(CustomUserTest, ScriptSeesAllFourVariables) {
  struct Case {
    const char* name;
    UserData user;
    Env want;  // after the inherited environment
  };
  static const Case kCases[] = {
      {"empty user data: no default user stands in", {},
       {"CI_BACKEND=user", "CI_USER=", "CI_PASSWORD=", "CI_SSH_AUTHORIZED_KEYS="}},
      {"one key",
       {.Password = "$6$salt$hash", .SSHAuthorizedKeys = {"ssh-ed25519 AAAA a@b"},
        .User = "admin"},
       {"CI_BACKEND=user", "CI_USER=admin", "CI_PASSWORD=$6$salt$hash",
        "CI_SSH_AUTHORIZED_KEYS=ssh-ed25519 AAAA a@b"}},
      {"keys one per line, duplicates and blanks kept as written",
       {.SSHAuthorizedKeys = {"ssh-rsa K1 x", "ssh-rsa K1 x", " ssh-ed25519 K2 "},
        .User = " Admin "},
       {"CI_BACKEND=user", "CI_USER= Admin ", "CI_PASSWORD=",
        "CI_SSH_AUTHORIZED_KEYS=ssh-rsa K1 x\nssh-rsa K1 x\n ssh-ed25519 K2 "}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    // The default user "1000" is for the builtin kind only. If it leaked through here, the first
    // case would see "CI_USER=1000" in place of "CI_USER=".
    auto backend = New("custom", recorder.path(), "1000");
    ASSERT_TRUE(backend);
    // The previous pass's record is never looked at: the same data runs again.
    auto result = (*backend)->Apply(&c.user, &c.user);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(recorder.Seen(), c.want);
  }
}

// The first four stay as they are; each further account comes in
// indexed variables, its clear text as the hash the pass made of it.
TEST_F(CustomUserTest, FurtherAccountsInIndexedVariables) {
  UserData user = cloudinit::ParseUserData(
                      "user: admin\n"
                      "password: $6$salt$hash\n"
                      "users:\n"
                      "  - default\n"
                      "  - {name: alice, groups: [adm, sudo], sudo: \"ALL=(ALL) NOPASSWD:ALL\",\n"
                      "     lock_passwd: false, plain_text_passwd: hunter2,\n"
                      "     ssh_authorized_keys: [k1, k2], shell: /bin/bash}\n"
                      "  - bob\n"
                      "chpasswd: {expire: false, list: \"root:$1$a$b\"}\n"
                      "ssh_pwauth: true\n")
                      .value();
  ASSERT_TRUE(cloudinit::HashClearTexts(&user, nullptr));
  const std::string hash = user.Users[1].PlainTextHash;
  Recorder recorder;
  ASSERT_TRUE(customBackend(recorder.path()).Apply(&user, nullptr));
  EXPECT_EQ(recorder.Seen(),
            (Env{"CI_BACKEND=user", "CI_USER=admin", "CI_PASSWORD=$6$salt$hash",
                 "CI_SSH_AUTHORIZED_KEYS=", "CI_USER_0_NAME=alice", "CI_USER_0_SHELL=/bin/bash",
                 "CI_USER_0_GROUPS=adm,sudo", "CI_USER_0_SUDO=ALL=(ALL) NOPASSWD:ALL",
                 "CI_USER_0_LOCK_PASSWD=false", "CI_USER_0_PASSWORD=" + hash,
                 "CI_USER_0_SSH_AUTHORIZED_KEYS=k1\nk2", "CI_USER_1_NAME=bob",
                 "CI_USER_1_LOCK_PASSWD=true", "CI_USERS=2", "CI_CHPASSWD_0_NAME=root",
                 "CI_CHPASSWD_0_PASSWORD=$1$a$b", "CI_CHPASSWD=1", "CI_CHPASSWD_EXPIRE=false",
                 "CI_SSH_PWAUTH=true"}));
}

TEST_F(CustomUserTest, AbsentUserDataRunsNothing) {
  Recorder recorder;
  // The previous record names a user, so a backend that fell back to it when the next one is null
  // would run the script and leave a record.
  UserData prev = {.User = "admin"};
  EXPECT_TRUE(customBackend(recorder.path()).Apply(nullptr, &prev));
  EXPECT_EQ(recorder.Seen(), std::nullopt);
}

TEST_F(CustomUserTest, FailureNamesTheScript) {
  ScratchDir dir;
  // The shell expands $$ to its own process ID, so the script dies by SIGKILL and the error ends
  // in a signal, not an exit status.
  std::string path = WriteScript(dir.path(), "script", "kill -KILL $$\n");
  UserData user;
  // A record with no field set still runs the script; a null one would succeed without reaching
  // it.
  auto result = customBackend(path).Apply(&user, nullptr);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "running custom user backend " + path + ": signal: killed");
}

}  // namespace
}  // namespace bootwright::backend::user
