// SPDX-License-Identifier: Apache-2.0
// write_files, packages and runcmd of the builtin and custom kinds.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/backend/script/script_testing.h"
#include "internal/backend/system/builtin.h"
#include "internal/backend/system/custom.h"
#include "internal/backend/system/write_files.h"
#include "internal/platform/testing.h"

namespace bootwright::backend::system {
namespace {

namespace fs = std::filesystem;
using cloudinit::Command;
using cloudinit::Package;
using Request = Backend::PackageRequest;

// Checks which program calls and CI_ variables come out of a request, without touching real
// packages. The package checks are a table of entries and exact messages. BuiltinActionsTest puts
// stubs in place of apt-get, dpkg and tool, each appending to one shared log, so a test can
// compare the order, arguments and environment of the calls. The custom kind is given scripts that
// record what they see. The log and output files are deleted between checks, since leftovers would
// pass for new calls.
TEST(CheckPackagesTest, NamesAndVersions) {
  struct Case {
    Package p;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {{"curl", ""}, nullptr},
      {{"qemu-guest-agent", "1:7.2+dfsg-7"}, nullptr},
      {{"libc6:amd64", ""}, nullptr},
      {{"g++", "4:12.2.0-3"}, nullptr},
      {{"-oDebug::pkgProblemResolver=1", ""},
       "packages entry 1: name \"-oDebug::pkgProblemResolver=1\" is not a Debian package "
       "name (lower-case letters, digits, \"+\", \"-\" and \".\", beginning with a letter or "
       "digit, and an optional \":ARCH\")"},
      {{"Curl", ""},
       "packages entry 1: name \"Curl\" is not a Debian package name (lower-case letters, "
       "digits, \"+\", \"-\" and \".\", beginning with a letter or digit, and an optional "
       "\":ARCH\")"},
      {{"a b", ""},
       "packages entry 1: name \"a b\" is not a Debian package name (lower-case letters, "
       "digits, \"+\", \"-\" and \".\", beginning with a letter or digit, and an optional "
       "\":ARCH\")"},
      {{"curl:", ""},
       "packages entry 1: name \"curl:\" is not a Debian package name (lower-case letters, "
       "digits, \"+\", \"-\" and \".\", beginning with a letter or digit, and an optional "
       "\":ARCH\")"},
      {{"curl", "-1"},
       "packages entry 1: version \"-1\" holds a character other than a letter, a digit and "
       "\".+~:_-\", or begins with \"-\""},
      {{"curl", "1 2"},
       "packages entry 1: version \"1 2\" holds a character other than a letter, a digit and "
       "\".+~:_-\", or begins with \"-\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p.Name + "=" + c.p.Version);
    auto r = checkPackages(std::vector<Package>{c.p});
    if (c.error == nullptr) {
      EXPECT_TRUE(r) << r.error().message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

// Stub programs that log their calls, as in the upgrade's tests.
class BuiltinActionsTest : public testing::StubDirTest {
 protected:
  // Points the backend at files in the scratch directory. An empty dpkg/updates stands for a dpkg
  // that was not interrupted.
  void SetUp() override {
    fs::create_directory(Path("etc"));
    b_.debianVersionPath = Path("etc/debian_version");
    b_.dpkgDir = Path("dpkg");
    fs::create_directories(Path("dpkg/updates"));
    testing::WriteText(b_.debianVersionPath, "12.5\n");
    for (const char* p : {"apt-get", "dpkg", "tool"}) Stub(p, "");
  }
  // Each call logs the name, the arguments joined by spaces, and DEBIAN_FRONTEND or "unset". The
  // line is written before tail runs, so a stub told to fail is logged too.
  void Stub(const std::string& name, const std::string& tail) {
    testing::WriteScript(bin_, name,
                         "printf '%s [%s] %s\\n' " + name +
                             " \"$*\" \"${DEBIAN_FRONTEND-unset}\" >> '" + Path("log") +
                             "'\n" + tail + "\n");
  }
  // Empty when no stub has run since the log was removed.
  std::string Log() const { return testing::ReadTextIfAny(Path("log")).value_or(""); }

  builtinBackend b_;
  // Taken out of the test's environment, so "noninteractive" in the log can only come from the
  // backend.
  testing::ScopedEnv frontend_{"DEBIAN_FRONTEND", std::nullopt};
};

TEST_F(BuiltinActionsTest, Packages) {
  const std::string kUpdate = "apt-get [update --error-on=any] noninteractive\n";
  const std::string kInstall =
      "apt-get [install -y -o Dpkg::Options::=--force-confdef -o "
      "Dpkg::Options::=--force-confold curl jq=1.6-2] noninteractive\n";
  const std::vector<Package> two = {{"curl", ""}, {"jq", "1.6-2"}};
  struct Case {
    const char* name;
    Request request;
    bool interrupted;
    bool done;
    std::string log;
  };
  // The two flags of a request are update and lists_fresh, in that order. Fresh lists leave the
  // install as the only step, and an interrupted dpkg puts its own step before the update.
  const Case cases[] = {
      {"nothing asked", {{}, false, false}, false, false, ""},
      {"update alone", {{}, true, false}, false, true, kUpdate},
      {"install after the update", {two, true, false}, false, true, kUpdate + kInstall},
      {"lists fresh from the upgrade", {two, true, true}, false, true, kInstall},
      {"an interrupted dpkg finished first", {two, true, false}, true, true,
       "dpkg [--configure -a --force-confdef --force-confold] noninteractive\n" + kUpdate +
           kInstall},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Path("log"));
    // Made anew for each case, because a file left by an interrupted case would add the dpkg step
    // to the next.
    fs::remove_all(Path("dpkg/updates"));
    fs::create_directories(Path("dpkg/updates"));
    if (c.interrupted) testing::WriteText(Path("dpkg/updates/0001"), "x");
    auto r = b_.ApplyPackages(c.request);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, c.done);
    EXPECT_EQ(Log(), c.log);
  }

  // A failed update installs nothing; a failed install fails the call.
  fs::remove(Path("log"));
  // The last case above left this file; with it the dpkg step would run and the log would not
  // equal kUpdate.
  fs::remove(Path("dpkg/updates/0001"));
  // Fails only for update. An install would still be logged, so its missing line shows that it was
  // not started.
  Stub("apt-get", "[ \"$1\" = update ] && exit 100; exit 0");
  auto r = b_.ApplyPackages({two, true, false});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "installing packages: apt-get update: exit status 100");
  EXPECT_EQ(Log(), kUpdate);
  Stub("apt-get", "[ \"$1\" = install ] && exit 100; exit 0");
  r = b_.ApplyPackages({two, true, false});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "installing packages: apt-get install: exit status 100");

  // A name that would be an option runs nothing.
  fs::remove(Path("log"));
  // The leading dash makes checkPackages refuse the name before the steps are built, so even the
  // update is not run.
  r = b_.ApplyPackages({{{"--yes", ""}}, true, false});
  ASSERT_FALSE(r);
  EXPECT_EQ(Log(), "");
}

TEST_F(BuiltinActionsTest, RunCmdForms) {
  const std::string out = Path("out");
  // Two shell texts and two argument vectors; the first and the third fail, so the output of the
  // later ones shows that the list goes on.
  const std::vector<Command> commands = {
      {true, {"echo \"one $((1+1))\" >> '" + out + "'; exit 3"}, 0},
      // No shell: the words reach the program as they are.
      {false, {"tool", "$HOME", "a b", "; rm -rf /"}, 0},
      {false, {"missing-program-xyz"}, 0},
      {true, {"read x; echo \"stdin: ${x:-none}\" >> '" + out + "'"}, 0},
  };
  int saved = 0;
  auto r = b_.ApplyRunCmd(commands, [&]() -> Result<void> {
    ++saved;
    EXPECT_EQ(Log(), "");  // before the first command
    return {};
  });
  ASSERT_FALSE(r);
  // The first failure; every command ran.
  EXPECT_EQ(r.error().message(), "runcmd entry 1: exit status 3");
  EXPECT_EQ(saved, 1);
  // The shell worked out $((1+1)) as 2. In the last command read found nothing on standard input,
  // so ${x:-none} gave none.
  EXPECT_EQ(testing::ReadText(out), "one 2\nstdin: none\n");
  // $HOME and the semicolon arrive as plain text. "unset" shows that the DEBIAN_FRONTEND set for
  // packages is not passed to runcmd.
  EXPECT_EQ(Log(), "tool [$HOME a b ; rm -rf /] unset\n");

  // A failed save runs nothing.
  fs::remove(out);
  // The same list again with out removed, so the file would reappear if the first command started.
  r = b_.ApplyRunCmd(commands, []() -> Result<void> { return platform::Fail("disk full"); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "disk full");
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(BuiltinActionsTest, NoneDoesNothing) {
  noneBackend none;
  std::vector<state::WrittenFile> written = {{"/a", "e", "c"}};
  cloudinit::WriteFile f;
  f.Path = "/a";
  EXPECT_TRUE(none.ApplyWriteFiles(std::vector<cloudinit::WriteFile>{f}, false, &written));
  EXPECT_EQ(written.size(), 1u);
  EXPECT_EQ(none.ApplyPackages({{{"curl", ""}}, true, false}), false);
  bool called = false;
  EXPECT_EQ(none.ApplyRunCmd(std::vector<Command>{{true, {"true"}, 0}},
                             [&]() -> Result<void> {
                               called = true;
                               return {};
                             }),
            false);
  // The callback is where a pass records that the list ran, so it must not be called when nothing
  // runs.
  EXPECT_FALSE(called);
}

using CustomActionsTest = testing::NoCIVariablesTest;

TEST_F(CustomActionsTest, Variables) {
  testing::Recorder recorder;
  customBackend b(recorder.path());
  auto r = b.ApplyPackages({{{"curl", ""}, {"jq", "1.6-2"}}, true, false});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(*r);
  // CI_BACKEND comes from the family name that run passes on.
  EXPECT_EQ(recorder.Seen(), (std::vector<std::string>{"CI_BACKEND=system",
                                                       "CI_PACKAGES=curl jq=1.6-2",
                                                       "CI_PACKAGE_UPDATE=true"}));

  testing::Recorder commands;
  customBackend c(commands.path());
  auto ran = c.ApplyRunCmd(
      std::vector<Command>{{true, {"echo a | tee /x"}, 0}, {false, {"touch", "/y z"}, 0}}, {});
  ASSERT_TRUE(ran) << ran.error().message();
  // The shell text stays whole in one variable, pipe included; the vector gets a count and one
  // variable for each word, so "/y z" keeps its space.
  EXPECT_EQ(commands.Seen(),
            (std::vector<std::string>{"CI_BACKEND=system", "CI_RUNCMD=2",
                                      "CI_RUNCMD_1_SHELL=echo a | tee /x", "CI_RUNCMD_2_ARGC=2",
                                      "CI_RUNCMD_2_ARG_1=touch", "CI_RUNCMD_2_ARG_2=/y z"}));
}

TEST_F(CustomActionsTest, FilesByContentFile) {
  testing::ScratchDir dir;
  const std::string got = dir.path() + "/got";
  // The temporary path differs from run to run, so sed replaces it with CONTENT, and sort fixes
  // the order. Content and mode are read inside the script because the directory is removed after
  // the run.
  const std::string script = testing::WriteScript(
      dir.path(), "files",
      "env | grep '^CI_WRITE_FILE' | sed \"s|$CI_WRITE_FILE_1_CONTENT|CONTENT|\" | sort > '" +
          got + "'\ncat \"$CI_WRITE_FILE_1_CONTENT\" >> '" + got + "'\nstat -c %a \"$CI_WRITE_FILE_1_CONTENT\" >> '" + got + "'\n");
  customBackend b(script);
  cloudinit::WriteFile f;
  f.Path = "/etc/agent.conf";
  f.Content = "secret=1\n";
  f.Mode = 0600;
  cloudinit::WriteFile later = f;
  later.Path = "/etc/later";
  later.Defer = true;
  std::vector<cloudinit::WriteFile> files = {f, later};
  std::vector<state::WrittenFile> written;
  ASSERT_TRUE(b.ApplyWriteFiles(files, false, &written));
  // The count is 1, as the deferred entry waits for its stage. The content appears after the
  // variables, read from the file, and in none of them.
  EXPECT_EQ(testing::ReadText(got),
            "CI_WRITE_FILES=1\n"
            "CI_WRITE_FILE_1_APPEND=false\n"
            "CI_WRITE_FILE_1_CONTENT=CONTENT\n"
            "CI_WRITE_FILE_1_DEFER=false\n"
            "CI_WRITE_FILE_1_OWNER=root:root\n"
            "CI_WRITE_FILE_1_PATH=/etc/agent.conf\n"
            "CI_WRITE_FILE_1_PERMISSIONS=0600\n"
            "secret=1\n600\n");
  // The deferred entry had no record, and this stage gives it none.
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0], (state::WrittenFile{"/etc/agent.conf", entryDigest(f), ""}));
  // Unchanged: no run.
  fs::remove(got);
  // The digest now matches the record, so due is empty and the script, which would write got
  // again, is not started.
  ASSERT_TRUE(b.ApplyWriteFiles(files, false, &written));
  EXPECT_FALSE(fs::exists(got));
}

}  // namespace
}  // namespace bootwright::backend::system
