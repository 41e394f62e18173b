// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/system/builtin.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "internal/platform/testing.h"

namespace bootwright::backend::system {
namespace {

namespace fs = std::filesystem;
using testing::WriteText;

// Every test works in a temporary directory: the backend's three paths point
// into it, and stub hostname and apt-get programs come first on PATH. They
// append one line per call to the log: their name, their arguments in
// brackets and the DEBIAN_FRONTEND they saw.
class BuiltinTest : public testing::StubDirTest {
 protected:
  // Leaves debian_version absent, so upgradePackages returns at its Stat and runs nothing until a
  // test writes that file.
  void SetUp() override {
    fs::create_directory(Path("etc"));
    b_.hostnamePath = Path("etc/hostname");
    b_.hostsPath = Path("etc/hosts");
    b_.debianVersionPath = Path("etc/debian_version");
    b_.dpkgDir = Path("dpkg");
    // An empty journal directory and no status file read as a finished dpkg, so by default an
    // upgrade starts with apt-get update rather than dpkg --configure.
    fs::create_directories(Path("dpkg/updates"));
    // With an empty tail the logging printf is the last command, so these stubs succeed; a test
    // that needs a failure calls Stub again for the same name.
    Stub("hostname", "");
    Stub("apt-get", "");
    Stub("dpkg", "");
  }

  // A stub that logs its call, then runs tail (shell text).
  void Stub(const std::string& name, const std::string& tail) {
    // The call is logged before tail runs, so one that then exits with an error still appears in
    // the log. "$*" joins the arguments with single spaces, so the log does not show where one
    // argument ends and the next begins. "${DEBIAN_FRONTEND-unset}", without a colon, prints
    // "unset" only when the variable is absent; an empty value prints as nothing. The single
    // quotes around the log's path need a path that holds no single quote.
    testing::WriteScript(bin_, name,
                         "printf '%s [%s] %s\\n' " + name +
                             " \"$*\" \"${DEBIAN_FRONTEND-unset}\" >> '" + Path("log") +
                             "'\n" + tail + "\n");
  }

  // The file's content, or "<missing>".
  static std::string Read(const std::string& path) {
    return testing::ReadTextIfAny(path).value_or("<missing>");
  }

  // Tests remove the log between cases and then expect "" here, so a log that was never written
  // reads as empty.
  std::string Log() const { return testing::ReadText(Path("log")); }

  // Held as the concrete class, not as Backend, so that tests can set its paths and call
  // updateHosts, upgradePackages and dpkgInterrupted directly.
  builtinBackend b_;
  // The expected hostname lines end in "unset", which holds only while the environment the tests
  // run in has no DEBIAN_FRONTEND.
  testing::ScopedEnv frontend_{"DEBIAN_FRONTEND", std::nullopt};
  // Pinned so that the 0644 expected of a new hostname file does not depend on the umask of
  // whoever runs the tests.
  testing::ScopedUmask umask_{022};
};

TEST_F(BuiltinTest, UpdateHostsRewritesOnlyTheHostLines) {
  static const struct {
    const char* name;
    std::optional<std::string> before;  // nullopt: no file
    const char* fqdn;
    const char* short_name;
    // The whole file expected afterwards, compared byte for byte, so lines that must be kept are
    // checked as strictly as the host line.
    std::string after;
  } kCases[] = {
      {"missing file", std::nullopt, "a.b.c", "a", "127.0.1.1\ta.b.c a\n"},
      {"empty file", "", "a.b.c", "a", "127.0.1.1\ta.b.c a\n"},
      {"one label", "127.0.0.1 localhost\n", "h", "h",
       "127.0.0.1 localhost\n127.0.1.1\th h\n"},
      {"empty short name", "127.0.1.1 old\n", ".b.c", "", "127.0.1.1\t.b.c \n"},
      {"leading spaces and two names replaced whole",
       "127.0.0.1 localhost\n   127.0.1.1  old.example old\n::1 localhost\n", "a.b.c", "a",
       "127.0.0.1 localhost\n127.0.1.1\ta.b.c a\n::1 localhost\n"},
      {"trailing comment is lost", "127.0.1.1 old # set by hand\n", "a.b.c", "a",
       "127.0.1.1\ta.b.c a\n"},
      {"other white space separates fields",
       "\v127.0.1.1\fold\n127.0.1.1\xC2\xA0old\n", "a.b.c", "a",
       "127.0.1.1\ta.b.c a\n127.0.1.1\ta.b.c a\n"},
      {"comment forms and near misses stay; host line goes last",
       "#127.0.1.1 x\n# 127.0.1.1 y\n127.0.1.10 z\n127.0.1.1x w\n", "a.b.c", "a",
       "#127.0.1.1 x\n# 127.0.1.1 y\n127.0.1.10 z\n127.0.1.1x w\n127.0.1.1\ta.b.c a\n"},
      {"two matches both replaced in place",
       "127.0.1.1 one\n10.0.0.1 db\n127.0.1.1 two\n", "a.b.c", "a",
       "127.0.1.1\ta.b.c a\n10.0.0.1 db\n127.0.1.1\ta.b.c a\n"},
      {"last line without line feed", "127.0.0.1 localhost", "a.b.c", "a",
       "127.0.0.1 localhost\n127.0.1.1\ta.b.c a\n"},
      {"CRLF becomes LF on every line",
       "127.0.0.1 localhost\r\n127.0.1.1 old\r\n::1 x\r\n", "a.b.c", "a",
       "127.0.0.1 localhost\n127.0.1.1\ta.b.c a\n::1 x\n"},
      {"carriage return at the very end dropped too", "127.0.0.1 localhost\r",
       "a.b.c", "a", "127.0.0.1 localhost\n127.0.1.1\ta.b.c a\n"},
      {"the address alone is a match", "127.0.1.1\r\n::1 x\n", "a.b.c", "a",
       "127.0.1.1\ta.b.c a\n::1 x\n"},
      {"blank lines kept, host line after them",
       "127.0.0.1 localhost\n\n  \t\n\n", "a.b.c", "a",
       "127.0.0.1 localhost\n\n  \t\n\n127.0.1.1\ta.b.c a\n"},
      {"other bytes kept as they are", "10.0.0.2 caf\xC3\xA9 \xFF\xFE  # x\t\n", "a.b.c",
       "a", "10.0.0.2 caf\xC3\xA9 \xFF\xFE  # x\t\n127.0.1.1\ta.b.c a\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string hosts = Path("etc/hosts");
    // Each case starts without a file; otherwise the output of the case before would serve as
    // input to a case that has no content of its own.
    fs::remove(hosts);
    if (c.before) WriteText(hosts, *c.before);
    // No batch is given, so this takes the platform::ReplaceFile branch; the tests that go through
    // ApplyFQDN cover the batch.
    auto r = b_.updateHosts(hosts, c.fqdn, c.short_name);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(Read(hosts), c.after);
  }
}

TEST_F(BuiltinTest, ApplyFQDNActsOnlyOnAFirstRunWithAName) {
  cloudinit::UserData named;
  named.FQDN = "a.b.c";
  cloudinit::UserData unnamed;
  static const struct {
    const char* name;
    const cloudinit::UserData* user;
    bool first_run;
    // Whether anything is to be done; a call with nothing to do must still succeed.
    bool acts;
  } kCases[] = {
      {"no user data", nullptr, true, false},
      {"not the first run", &named, false, false},
      {"no fqdn", &unnamed, true, false},
      {"first run with a name", &named, true, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The files and the log are cleared for each case, so that what the checks below find was
    // written by this call alone.
    fs::remove(b_.hostnamePath);
    fs::remove(b_.hostsPath);
    fs::remove(Path("log"));
    WriteText(b_.hostsPath, "127.0.0.1 localhost\n");

    auto r = b_.ApplyFQDN(c.user, c.first_run);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    if (c.acts) {
      EXPECT_EQ(Read(b_.hostnamePath), "a.b.c\n");
      EXPECT_EQ(Read(b_.hostsPath), "127.0.0.1 localhost\n127.0.1.1\ta.b.c a\n");
      // The hostname program gets only the part before the first dot, while the file holds the
      // full "a.b.c". "unset" shows that the DEBIAN_FRONTEND setting of the upgrade is not added
      // here.
      EXPECT_EQ(Log(), "hostname [a] unset\n");
    } else {
      EXPECT_EQ(Read(b_.hostnamePath), "<missing>");
      EXPECT_EQ(Read(b_.hostsPath), "127.0.0.1 localhost\n");
      EXPECT_EQ(Log(), "");
    }
  }
}

TEST_F(BuiltinTest, ManageEtcHostsFalseLeavesTheHostsFileAlone) {
  static const struct {
    const char* manage;
    const char* hosts;
  } kCases[] = {
      {"", "127.0.0.1 localhost\n127.0.1.1\tweb web\n"},
      {"true", "127.0.0.1 localhost\n127.0.1.1\tweb web\n"},
      {"localhost", "127.0.0.1 localhost\n127.0.1.1\tweb web\n"},
      {"false", "127.0.0.1 localhost\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.manage);
    fs::remove(Path("log"));
    // Rewritten for each case: the "false" case would otherwise find the host line that the case
    // before it added.
    WriteText(b_.hostsPath, "127.0.0.1 localhost\n");
    cloudinit::UserData u{.FQDN = "web", .ManageEtcHosts = c.manage};
    auto r = b_.ApplyFQDN(&u, true);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    // The setting governs the hosts file only, so the hostname file is written and hostname runs
    // in all four cases. "web" has no dot, so it is its own short name and the host line reads
    // "web web".
    EXPECT_EQ(Read(b_.hostnamePath), "web\n");
    EXPECT_EQ(Read(b_.hostsPath), c.hosts);
    EXPECT_EQ(Log(), "hostname [web] unset\n");
  }
}

// Names that would add names to the host line, split a line of either file,
// reach hostname as an option or be refused by it are refused before
// anything is written.
TEST_F(BuiltinTest, ApplyFQDNRefusesUnsafeNames) {
  // A std::string because one name holds a NUL byte, at which a plain C string would end.
  static const struct {
    std::string fqdn;
    // The full message, which also pins the order of the checks in checkFQDN: "-" both begins and
    // ends with a dash and is reported for its beginning, and an overlong name is reported by its
    // length without being quoted. " a.b" is one field of 3 bytes in a string of 4, and that
    // difference in size is what marks it as spaced.
    const char* error;
  } kCases[] = {
      {"-n.example", "setting fqdn: fqdn \"-n.example\": short name \"-n\" begins with \"-\""},
      {"-", "setting fqdn: fqdn \"-\": short name \"-\" begins with \"-\""},
      {"a.b c", "setting fqdn: fqdn \"a.b c\" contains white space or a NUL byte"},
      {"a.b\tc", "setting fqdn: fqdn \"a.b\\tc\" contains white space or a NUL byte"},
      {"a.b\n10.0.0.9 evil", "setting fqdn: fqdn \"a.b\\n10.0.0.9 evil\" contains white space or a NUL byte"},
      {"a.b\r", "setting fqdn: fqdn \"a.b\\r\" contains white space or a NUL byte"},
      {" a.b", "setting fqdn: fqdn \" a.b\" contains white space or a NUL byte"},
      {std::string("a\0b", 3), "setting fqdn: fqdn \"a\\x00b\" contains white space or a NUL byte"},
      {"a.b\xC2\xA0" "c", "setting fqdn: fqdn \"a.b\\u00a0c\" contains white space or a NUL byte"},
      // What hostname itself would refuse, after both files were written.
      {".b.c", "setting fqdn: fqdn \".b.c\": short name is empty"},
      {std::string(65, 'x') + ".example",
       "setting fqdn: short name of 65 bytes is longer than the 64 bytes a host name may have"},
      {std::string(70000, 'x'),
       "setting fqdn: short name of 70000 bytes is longer than the 64 bytes a host name may have"},
      {"a_b.example", "setting fqdn: short name \"a_b\" holds a character other than an ASCII letter, a digit or \"-\""},
      {"h\xC3\xA9te.example", "setting fqdn: short name \"h\u00e9te\" holds a character other than an ASCII letter, a digit or \"-\""},
      {"a*b", "setting fqdn: short name \"a*b\" holds a character other than an ASCII letter, a digit or \"-\""},
      {"a\x1b[2Kb", "setting fqdn: short name \"a\\x1b[2Kb\" holds a character other than an ASCII letter, a digit or \"-\""},
      {"ab-.example", "setting fqdn: short name \"ab-\" ends with \"-\""},
  };
  // Written once, before the loop, because no case may change it; a case that did would fail the
  // check on this file below.
  WriteText(b_.hostsPath, "127.0.1.1 old\n");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.error);
    cloudinit::UserData u;
    u.FQDN = c.fqdn;
    auto r = b_.ApplyFQDN(&u, true);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(Read(b_.hostnamePath), "<missing>");
    EXPECT_EQ(Read(b_.hostsPath), "127.0.1.1 old\n");
    EXPECT_EQ(Log(), "");
  }
}

// Short names at the edges of what hostname accepts.
TEST_F(BuiltinTest, ApplyFQDNTakesWhatHostnameTakes) {
  // Exactly kMaxHostNameBytes; the refusal test has the 65 bytes just beyond it.
  const std::string longest(64, 'x');
  // The elements are all spelled as std::string because the loop deduces a single element type
  // from the braced list. "a.b_c.-d" passes since the character and dash rules look at the short
  // name "a" only; the labels after the first dot are checked just for white space and NUL bytes.
  for (const std::string& fqdn :
       {longest + ".example.org", std::string("A-1.example"), std::string("0"),
        std::string("a.b_c.-d")}) {
    SCOPED_TRACE(fqdn);
    fs::remove(Path("log"));
    cloudinit::UserData u;
    u.FQDN = fqdn;
    auto r = b_.ApplyFQDN(&u, true);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(Read(b_.hostnamePath), fqdn + "\n");
    EXPECT_EQ(Log(), "hostname [" + fqdn.substr(0, fqdn.find('.')) + "] unset\n");
  }
}

TEST_F(BuiltinTest, HostnameFailureIsReportedWithItsOutput) {
  // The message goes to standard output, and the expected error shows that RunQuiet puts a failed
  // program's output, final line feed included, after the exit status.
  Stub("hostname", "echo 'hostname: you must be root to change the host name'\nexit 1");
  cloudinit::UserData u;
  u.FQDN = "a.b.c";
  auto r = b_.ApplyFQDN(&u, true);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "setting fqdn: hostname: exit status 1: "
            "hostname: you must be root to change the host name\n");
  // Both files were written before hostname ran.
  EXPECT_EQ(Read(b_.hostnamePath), "a.b.c\n");
  EXPECT_EQ(Read(b_.hostsPath), "127.0.1.1\ta.b.c a\n");
  EXPECT_EQ(Log(), "hostname [a] unset\n");
}

// A failing file step ends setFQDN: what is already written stays, nothing
// later happens, and a hosts file that cannot be read is left untouched.
TEST_F(BuiltinTest, FileFailuresStopTheLaterSteps) {
  // The long line has exactly the 65536 bytes at which the error message says a line is too long.
  const std::string too_long = "127.0.0.1 localhost\n" + std::string(65536, 'x') + "\n";
  const std::string hosts = b_.hostsPath;
  // Its parent directory does not exist, so the first step of setFQDN, the write of the hostname
  // file, fails.
  const std::string no_dir = Path("missing/hostname");
  // Not static, unlike the tables of other tests, because its strings hold paths in this test's
  // own temporary directory.
  const struct {
    const char* name;
    std::string hostname_path;
    bool hosts_is_directory;
    std::string error;
    // When the hosts step fails the new hostname file is already visible, although setFQDN
    // returned before its call to Sync: Replace puts the file in place and Sync makes it durable.
    const char* hostname_after;
    // Serves as the content before the call too, so comparing with it afterwards means the file is
    // unchanged.
    std::string hosts_after;
  } cases[] = {
      {"line of 65536 bytes", b_.hostnamePath, false,
       "setting fqdn: line too long: 65536 bytes or more", "a.b.c\n", too_long},
      {"hosts is a directory", b_.hostnamePath, true,
       "setting fqdn: read " + hosts + ": Is a directory", "a.b.c\n", ""},
      {"hostname cannot be written", no_dir, false,
       "setting fqdn: open " + no_dir + ": No such file or directory", "<missing>",
       "127.0.1.1 old\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before may have left a directory at this path, which has to go before a file can be
    // written there.
    fs::remove_all(hosts);
    // Must come before hostnamePath is changed below, since it removes the file that the case
    // before wrote. A leftover "a.b.c" would satisfy the next check without any write.
    fs::remove(b_.hostnamePath);
    if (c.hosts_is_directory) {
      fs::create_directory(hosts);
    } else {
      WriteText(hosts, c.hosts_after);
    }
    b_.hostnamePath = c.hostname_path;
    cloudinit::UserData u;
    u.FQDN = "a.b.c";
    auto r = b_.ApplyFQDN(&u, true);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(Read(c.hostname_path), c.hostname_after);
    if (c.hosts_is_directory) {
      EXPECT_TRUE(fs::is_directory(hosts));
    } else {
      EXPECT_EQ(Read(hosts), c.hosts_after);
    }
    // hostname is the last step of setFQDN, so a failure in either file step means it never ran.
    EXPECT_EQ(Log(), "");
  }
}

TEST_F(BuiltinTest, FilesAreRewrittenInPlace) {
  // An existing hosts file reached through a symlink keeps the link, its mode
  // and its content outside the host line; a new hostname file gets 0644.
  std::string real = Path("etc/hosts.real");
  WriteText(real, "127.0.0.1 localhost\n");
  // Differs from the 0644 that updateHosts passes, so the check below can tell a kept mode from a
  // newly set one.
  fs::permissions(real, fs::perms(0600));
  // The target is relative to the link's own directory, so it names the file in etc.
  fs::create_symlink("hosts.real", b_.hostsPath);

  cloudinit::UserData u;
  u.FQDN = "a.b.c";
  auto r = b_.ApplyFQDN(&u, true);
  ASSERT_TRUE(r.has_value()) << r.error().message();

  EXPECT_TRUE(fs::is_symlink(b_.hostsPath));
  EXPECT_EQ(Read(real), "127.0.0.1 localhost\n127.0.1.1\ta.b.c a\n");
  EXPECT_EQ(fs::status(real).permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(b_.hostnamePath).permissions(), fs::perms(0644));

  // A second call truncates: no trace of a longer earlier content.
  WriteText(b_.hostnamePath, "a-much-longer-name.example.org\n");
  // The host line that the first call added is now matched and replaced, so the hosts file ends
  // with one host line rather than two.
  u.FQDN = "x";
  r = b_.ApplyFQDN(&u, true);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(Read(b_.hostnamePath), "x\n");
  EXPECT_EQ(Read(real), "127.0.0.1 localhost\n127.0.1.1\tx x\n");
}

TEST_F(BuiltinTest, ApplyPackageUpgradeRunsOnceOnDebian) {
  cloudinit::UserData wanted;
  wanted.PackageUpgrade = true;
  cloudinit::UserData unwanted;
  // Has no dpkg line because the fixture's dpkg directory shows nothing cut short.
  static const char kRan[] =
      "apt-get [update --error-on=any] noninteractive\napt-get [dist-upgrade -y -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold] noninteractive\n";
  static const struct {
    const char* name;
    const cloudinit::UserData* user;
    bool already_applied;
    bool debian;
    // The value returned: whether this call counts as having done the upgrade. It is false when an
    // earlier one did it, and true on a system that is not Debian-family, where nothing ran.
    bool applied;
    const char* log;
  } kCases[] = {
      {"no user data", nullptr, false, true, false, ""},
      {"not asked for", &unwanted, false, true, false, ""},
      {"already applied", &wanted, true, true, false, ""},
      {"not Debian-family: counts as applied", &wanted, false, false, true, ""},
      {"runs both steps", &wanted, false, true, true, kRan},
  };
  // An inherited value is overridden.
  setenv("DEBIAN_FRONTEND", "dialog", 1);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove(Path("log"));
    fs::remove(b_.debianVersionPath);
    // Only the marker's existence matters, as upgradePackages looks at it with Stat and does not
    // read its content.
    if (c.debian) WriteText(b_.debianVersionPath, "12.5\n");

    auto r = b_.ApplyPackageUpgrade(c.user, c.already_applied);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(*r, c.applied);
    EXPECT_EQ(Log(), c.log);
  }
}

TEST_F(BuiltinTest, FailedUpgradeIsNotApplied) {
  static const struct {
    const char* name;
    // The closing "exit 0" is needed: without it the script would end with the status of the
    // failed "[" test, and the subcommand meant to succeed would fail as well.
    const char* stub;
    const char* error;
    // The failing call is in the log, because the stub logs first; in the first case the absence
    // of dist-upgrade shows that the loop stopped there.
    const char* log;
  } kCases[] = {
      {"update fails", "[ \"$1\" = update ] && exit 100\nexit 0",
       "upgrading packages: apt-get update: exit status 100",
       "apt-get [update --error-on=any] noninteractive\n"},
      {"dist-upgrade fails", "[ \"$1\" = dist-upgrade ] && exit 100\nexit 0",
       "upgrading packages: apt-get dist-upgrade: exit status 100",
       "apt-get [update --error-on=any] noninteractive\napt-get [dist-upgrade -y -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold] noninteractive\n"},
  };
  WriteText(b_.debianVersionPath, "12.5\n");
  cloudinit::UserData u;
  u.PackageUpgrade = true;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove(Path("log"));
    Stub("apt-get", c.stub);
    auto r = b_.ApplyPackageUpgrade(&u, false);
    // A failed step is an error, not a false result, since false means that there was nothing to
    // run.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(Log(), c.log);
  }
}

TEST_F(BuiltinTest, InterruptedDpkgIsFinishedFirst) {
  // What a dpkg run cut short leaves, and what a finished one does.
  static const char kStatusOk[] =
      "Package: a\nStatus: install ok installed\nVersion: 1\n\n"
      "Package: b\nStatus: deinstall ok config-files\n\n";
  // dpkg sees noninteractive as well, because the steps of an upgrade share one environment.
  static const char kConfigure[] =
      "dpkg [--configure -a --force-confdef --force-confold] noninteractive\n";
  static const char kApt[] =
      "apt-get [update --error-on=any] noninteractive\napt-get [dist-upgrade -y -o "
      "Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold] noninteractive\n";
  // A field of one line beyond 64 KiB, as librust-winapi-dev's Provides:
  // is, before the package that was cut short.
  static const std::string kLongLine =
      "Package: librust-winapi-dev\nStatus: install ok installed\nProvides: " +
      std::string(75 << 10, 'p') + "\n\n";
  // The package cut short comes after the long line, so a reader that stopped at that line would
  // miss it.
  static const std::string kLongThenUnpacked =
      kLongLine + "Package: a\nStatus: install ok unpacked\n";
  // The opposite check: a long line taken as a read failure would make a clean database count as
  // cut short.
  static const std::string kLongClean = kLongLine + kStatusOk;
  // Only the third word of a line that starts with "Status:" decides, so "install reinstreq
  // half-installed" counts. The line in the description does not, because it begins with a space.
  // In updates, only a name made of digits alone counts, which leaves out "tmp.i".
  static const struct {
    const char* name;
    const char* update;  // a file in updates/ by this name, when not null
    const char* status;  // the status database, when not null
    bool finished_first;
  } kCases[] = {
      {"a line of 75 KiB, then a package unpacked", nullptr, kLongThenUnpacked.c_str(), true},
      {"a line of 75 KiB in a clean database", nullptr, kLongClean.c_str(), false},
      {"a clean database", nullptr, kStatusOk, false},
      {"no database at all", nullptr, nullptr, false},
      {"a journal entry", "0003", kStatusOk, true},
      {"a temporary file of dpkg's is no entry", "tmp.i", kStatusOk, false},
      {"half-configured", nullptr, "Package: a\nStatus: install ok half-configured\n", true},
      {"half-installed", nullptr, "Package: a\nStatus: install reinstreq half-installed\n", true},
      {"unpacked", nullptr, "Package: a\nStatus: install ok unpacked\n", true},
      {"triggers pending", nullptr, "Package: a\nStatus: install ok triggers-pending\n", true},
      {"a word in a description", nullptr,
       "Package: a\nStatus: install ok installed\nDescription: x\n Status: install ok unpacked\n",
       false},
  };
  WriteText(b_.debianVersionPath, "12.5\n");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove(Path("log"));
    // Rebuilt for each case, since a journal entry such as "0003" left behind would make every
    // later case look cut short.
    fs::remove_all(Path("dpkg"));
    fs::create_directories(Path("dpkg/updates"));
    if (c.update != nullptr) WriteText(Path("dpkg/updates/") + c.update, "Package: a\n");
    if (c.status != nullptr) WriteText(Path("dpkg/status"), c.status);
    // Asked directly first, then through upgradePackages, which asks again; the stubs change
    // nothing in the dpkg directory, so both calls see the same state.
    EXPECT_EQ(b_.dpkgInterrupted(), c.finished_first);
    auto r = b_.upgradePackages();
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(Log(), std::string(c.finished_first ? kConfigure : "") + kApt);
  }

  // A database that cannot be read counts as cut short.
  fs::remove(Path("log"));
  fs::remove_all(Path("dpkg"));
  // A directory where the database should be makes the read fail with something other than "does
  // not exist", the one failure that dpkgInterrupted takes as clean.
  fs::create_directories(Path("dpkg/status"));
  EXPECT_TRUE(b_.dpkgInterrupted());
  fs::remove_all(Path("dpkg"));
  fs::create_directories(Path("dpkg/updates"));

  // Its failure ends the upgrade before apt-get runs.
  fs::remove(Path("log"));
  WriteText(Path("dpkg/updates/0001"), "Package: a\n");
  Stub("dpkg", "exit 2");
  auto r = b_.upgradePackages();
  ASSERT_FALSE(r.has_value());
  // There is no "upgrading packages: " in front because ApplyPackageUpgrade adds that, and this
  // calls upgradePackages directly.
  EXPECT_EQ(r.error().message(), "dpkg --configure -a: exit status 2");
  EXPECT_EQ(Log(), kConfigure);
}

TEST_F(BuiltinTest, AptGetOutputPassesThrough) {
  WriteText(b_.debianVersionPath, "12.5\n");
  Stub("apt-get", "echo \"out $1\"\necho \"err $1\" >&2");
  std::string captured = Path("captured");
  // Text still in the stdio buffers would otherwise be flushed after the redirection and land in
  // the captured file.
  std::fflush(stdout);
  std::fflush(stderr);
  // The stubs write to the descriptors they inherit, so the capture has to replace descriptors 1
  // and 2 themselves; these copies allow putting them back.
  int saved_out = dup(1), saved_err = dup(2);
  FILE* f = std::fopen(captured.c_str(), "w");
  ASSERT_NE(f, nullptr);
  // Both descriptors refer to the same open file and share its offset, so the two streams follow
  // each other in the order written instead of overwriting one another.
  dup2(fileno(f), 1);
  dup2(fileno(f), 2);
  auto r = b_.upgradePackages();
  // Restored before the assertions below, so that a failure is reported on the real output and not
  // into the captured file.
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  std::fclose(f);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // The exact match also shows that upgradePackages prints nothing of its own around the output of
  // the programs.
  EXPECT_EQ(Read(captured), "out update\nerr update\nout dist-upgrade\nerr dist-upgrade\n");
}

}  // namespace
}  // namespace bootwright::backend::system
