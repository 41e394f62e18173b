// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/script/script.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "internal/backend/script/script_testing.h"
#include "internal/platform/process.h"

namespace bootwright::backend {
namespace {

using testing::AfterInherited;
using testing::ReadTextIfAny;
using testing::RecordedEnv;
using testing::ScratchDir;
using testing::WriteRecorder;
using testing::WriteScript;

using RunCustomScriptTest = testing::NoCIVariablesTest;

TEST_F(RunCustomScriptTest, StartsTheScriptAsAdministratorsExpect) {
  struct Case {
    const char* name;
    bool through_path;  // give the bare name and find it through PATH
    const char* family;
    std::vector<std::string> vars;
  };
  static const Case kCases[] = {
      {"by path, no variables", false, "system", {}},
      {"by name through PATH", true, "network",
       {"CI_DNS_SERVERS=192.0.2.53", "CI_DNS_SEARCH="}},
      {"values with blanks, quotes and line feeds", false, "user",
       {"CI_USER=a b", "CI_PASSWORD=$6$x'\"", "CI_SSH_AUTHORIZED_KEYS=k1\nk2"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::string path = WriteRecorder(dir.path(), "recorder");
    std::optional<testing::ScopedEnv> path_first;
    if (c.through_path) path_first.emplace("PATH", testing::PathWithFirst(dir.path()));

    // Taken after PATH is changed, so that want holds the same environment RunCustomScript reads
    // for itself in the next statement.
    std::vector<std::string> want = platform::Environ();
    auto result = RunCustomScript(platform::Machine(), c.family, c.through_path ? "recorder" : path, c.vars);
    path_first.reset();

    ASSERT_TRUE(result) << result.error().message();
    want.push_back(std::string("CI_BACKEND=") + c.family);
    want.insert(want.end(), c.vars.begin(), c.vars.end());
    // The recorder's notes show the call from the script's side: the environment whole and in
    // order, no arguments, the null device as input and the working directory unchanged.
    EXPECT_EQ(RecordedEnv(dir.path()), want);
    EXPECT_EQ(ReadTextIfAny(dir.path() + "/run/args"), "0\n");
    EXPECT_EQ(ReadTextIfAny(dir.path() + "/run/stdin"), "/dev/null\n");
    EXPECT_EQ(ReadTextIfAny(dir.path() + "/run/cwd"),
              std::filesystem::current_path().string() + "\n");
  }
}

// CI_BACKEND clashes between the inherited environment and the call, CI_USER also within vars
// itself. Since the inherited entries come first, then CI_BACKEND, then vars, the last value given
// prevails, here second.
TEST_F(RunCustomScriptTest, LastOccurrenceOfANameWins) {
  ScratchDir dir;
  std::string path = WriteRecorder(dir.path(), "recorder");
  setenv("CI_BACKEND", "inherited", 1);
  setenv("CI_USER", "inherited", 1);
  auto result = RunCustomScript(
      platform::Machine(), "user", path, {"CI_USER=first", "CI_PASSWORD=p", "CI_USER=second"});
  // Removed before the first ASSERT, which could otherwise end the test with both variables still
  // set for the tests after it.
  unsetenv("CI_BACKEND");
  unsetenv("CI_USER");
  ASSERT_TRUE(result) << result.error().message();

  auto env = RecordedEnv(dir.path());
  ASSERT_TRUE(env);
  std::vector<std::string> ci;
  for (const std::string& e : *env) {
    if (e.starts_with("CI_")) ci.push_back(e);
  }
  // Only the surviving values matter here, not their places; a duplicate left in would make the
  // list longer than three.
  std::sort(ci.begin(), ci.end());
  EXPECT_EQ(ci, (std::vector<std::string>{"CI_BACKEND=user", "CI_PASSWORD=p",
                                          "CI_USER=second"}));
}

TEST_F(RunCustomScriptTest, Failures) {
  struct Case {
    const char* name;
    const char* family;
    const char* body;  // nullptr: no script at all
    const char* cause;  // nullptr: whatever the runner says for a missing program
  };
  // A nonzero exit and a death by signal both count as failures, with the status or signal named
  // in the cause. $$ is the shell's own process id, so the script kills itself.
  static const Case kCases[] = {
      {"exits 1", "network", "exit 1\n", "exit status 1"},
      {"exits 3", "system", "exit 3\n", "exit status 3"},
      {"killed", "user", "kill -KILL $$\n", "signal: killed"},
      {"terminated", "network", "kill -TERM $$\n", "signal: terminated"},
      {"does not exist", "system", nullptr, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::string path = c.body ? WriteScript(dir.path(), "script", c.body)
                              : dir.path() + "/missing";
    std::string cause;
    if (c.cause) {
      cause = c.cause;
    } else {
      // Running the missing program directly gives the runner's own wording, so the test needn't
      // spell it out and checks just the prefix put before it.
      platform::Outcome direct = platform::RunCommand({.program = path});
      ASSERT_TRUE(direct.error);
      cause = direct.error->message();
    }
    auto result = RunCustomScript(platform::Machine(), c.family, path, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              std::string("running custom ") + c.family + " backend " + path + ": " + cause);
  }
}

// An environment entry reaches a program as a C string, so this one would arrive cut to CI_USER=a;
// the call fails instead. The length 11 keeps the NUL and the b in the std::string, and the absent
// record shows that the script never ran.
TEST_F(RunCustomScriptTest, NulInAnEntryFailsBeforeTheScriptStarts) {
  ScratchDir dir;
  std::string path = WriteRecorder(dir.path(), "recorder");
  auto result = RunCustomScript(platform::Machine(), "user", path, {std::string("CI_USER=a\0b", 11)});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message().starts_with("running custom user backend " +
                                                   path + ": "))
      << result.error().message();
  EXPECT_EQ(RecordedEnv(dir.path()), std::nullopt);
}

TEST_F(RunCustomScriptTest, OutputReachesTheProcessStreams) {
  ScratchDir dir;
  std::string path = WriteScript(dir.path(), "script", "echo out\necho err >&2\n");
  std::string out_path = dir.path() + "/stdout", err_path = dir.path() + "/stderr";

  // Text still buffered from the test itself could otherwise be flushed into the files once
  // descriptors 1 and 2 point there.
  fflush(stdout);
  fflush(stderr);
  int saved_out = dup(1), saved_err = dup(2);
  // O_CLOEXEC closes these two descriptors in the script; the copies dup2 makes at 1 and 2 don't
  // carry the flag and stay open.
  int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  dup2(out, 1);
  dup2(err, 2);
  auto result = RunCustomScript(platform::Machine(), "system", path, {});
  // The real streams come back before any assertion, so that a failure message isn't written into
  // the files.
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  for (int fd : {out, err, saved_out, saved_err}) close(fd);

  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(ReadTextIfAny(out_path), "out\n");
  EXPECT_EQ(ReadTextIfAny(err_path), "err\n");
}

}  // namespace
}  // namespace bootwright::backend
