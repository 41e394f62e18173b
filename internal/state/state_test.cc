// SPDX-License-Identifier: Apache-2.0
#include "internal/state/state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/cloudinit/testdata.h"
#include "internal/platform/testing.h"
#include "internal/state/state_internal.h"
#include "internal/yaml/yaml.h"

namespace bootwright::state {
namespace {

namespace fs = std::filesystem;

class StateTest : public testing::TempDirTest {
 protected:
  std::string Read(const std::string& rel) { return testing::ReadText(Path(rel)); }
};

TEST_F(StateTest, SaveWritesTheTenLinesWithPrivateModes) {
  ::umask(022);
  State s;
  s.UserData = std::make_shared<const cloudinit::UserData>(cloudinit::UserData{.FQDN = "a.b.c"});
  s.NetworkConfig = std::make_shared<const cloudinit::NetworkConfig>();
  std::string path = Path("new/dir/cloud-init-data.yaml");
  ASSERT_TRUE(Save(path, s).has_value());
  EXPECT_EQ(Read("new/dir/cloud-init-data.yaml"), cloudinit::kTenLineState);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(Path("new/dir").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(Path("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

// A pass that changes nothing leaves the file (and the disk) alone, but
// only when the file is exactly what a fresh save would leave.
TEST_F(StateTest, SaveLeavesAFileThatHoldsTheStateAlready) {
  State s;
  s.UserData = std::make_shared<const cloudinit::UserData>(cloudinit::UserData{.FQDN = "a.b.c"});
  s.NetworkConfig = std::make_shared<const cloudinit::NetworkConfig>();
  const std::string path = Path("s.yaml");
  struct Case {
    std::string name;
    std::string content;
    mode_t mode;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"same bytes, mode 0600", cloudinit::kTenLineState, 0600, true},
      {"same bytes, readable by others", cloudinit::kTenLineState, 0644, false},
      {"one byte more", std::string(cloudinit::kTenLineState) + "\n", 0600, false},
      {"other bytes of the same length",
       std::string(cloudinit::kTenLineState).replace(0, 4, "USER"), 0600, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("s.yaml", c.content);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    struct stat before, after;
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    ASSERT_TRUE(Save(path, s).has_value());
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino == before.st_ino, c.kept);
    EXPECT_EQ(Read("s.yaml"), cloudinit::kTenLineState);
    EXPECT_EQ(after.st_mode & 07777, 0600u);
  }
}

TEST_F(StateTest, RoundTrip) {
  cloudinit::UserData u{
      .FQDN = "host.example",
      .PackageUpgrade = true,
      // (A password that is no crypt hash is recorded as its hash alone.)
      .Password = "$6$salt$hash",
      .SSHAuthorizedKeys = {"ssh-ed25519 AAAA a@b", "", "  spaced  ", "null", "- dash", "#x"},
      .User = "1000",
  };
  cloudinit::NetworkConfig n{
      .Version = 1,
      .Config = {
          {.Type = "physical", .Name = "eth0", .MACAddress = "52:54:00:AB:CD:EF",
           .Subnets = {{.Type = "static", .Address = "10.0.0.5", .Netmask = "24",
                        .Gateway = "10.0.0.1"},
                       {.Type = "dhcp6"}}},
          {.Type = "nameserver", .Address = {"10.0.0.53", "fd00::53"}, .Search = {"lan", "yes"}},
          {.Type = "bond"},
      }};
  for (bool applied : {false, true}) {
    SCOPED_TRACE(applied);
    State s;
    s.UserData = std::make_shared<const cloudinit::UserData>(u);
    s.NetworkConfig = std::make_shared<const cloudinit::NetworkConfig>(n);
    s.PackageUpgradeApplied = applied;
    ASSERT_TRUE(Save(Path("s.yaml"), s).has_value());
    auto back = Load(Path("s.yaml"));
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_FALSE(back->FirstRun);
    ASSERT_TRUE(back->UserData && back->NetworkConfig);
    EXPECT_EQ(*back->UserData, u);
    EXPECT_EQ(*back->NetworkConfig, n);
    EXPECT_EQ(back->PackageUpgradeApplied, applied);
  }
}

// Seed files within the reader's limits can give records whose encoding is
// several times larger (a tab is written "\\t", each key on an indented line
// of its own); the next pass must still read what this one saved.
TEST_F(StateTest, LargeRecordsFromASeedReadBack) {
  const yaml::Limits limits;
  const std::string key = "a" + std::string(236, '\t') + "b";
  std::string flow = "ssh_authorized_keys: [";
  // As many items as both limits allow: the mapping, its key, the list and
  // its items within max_nodes, the text within max_bytes.
  const std::size_t items =
      std::min(limits.max_nodes - 4, (limits.max_bytes - 64) / (key.size() + 1) - 1);
  for (std::size_t i = 0; i < items; ++i) flow += key + ",";
  flow += key + "]\n";
  ASSERT_LE(flow.size(), limits.max_bytes);
  auto u = cloudinit::ParseUserData(flow);
  ASSERT_TRUE(u.has_value()) << u.error().message();
  State s;
  s.UserData = std::make_shared<const cloudinit::UserData>(*u);
  s.NetworkConfig = std::make_shared<const cloudinit::NetworkConfig>();
  ASSERT_TRUE(Save(Path("s.yaml"), s).has_value());
  ASSERT_GT(fs::file_size(Path("s.yaml")), limits.max_bytes);
  auto back = Load(Path("s.yaml"));
  ASSERT_TRUE(back.has_value()) << back.error().message();
  ASSERT_TRUE(back->UserData);
  EXPECT_EQ(*back->UserData, *u);
}

TEST_F(StateTest, LoadCases) {
  static const struct {
    const char* name;
    const char* text;
    bool user, network, applied;
  } kCases[] = {
      {"empty file", "", false, false, false},
      {"unknown keys only", "first_run: true\nFirstRun: true\nother: [1]\n", false, false, false},
      {"null records", "user_data: null\nnetwork_config: ~\npackage_upgrade_applied: true\n",
       false, false, true},
      {"records present", "user_data: {fqdn: x}\nnetwork_config: {version: 1}\n", true, true,
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Write("s.yaml", c.text);
    auto got = Load(Path("s.yaml"));
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_FALSE(got->FirstRun);
    EXPECT_EQ(bool(got->UserData), c.user);
    EXPECT_EQ(bool(got->NetworkConfig), c.network);
    EXPECT_EQ(got->PackageUpgradeApplied, c.applied);
  }

  auto missing = Load(Path("no/such/state.yaml"));
  ASSERT_TRUE(missing.has_value());
  EXPECT_TRUE(missing->FirstRun);
  EXPECT_FALSE(missing->UserData);
  EXPECT_FALSE(missing->NetworkConfig);
  EXPECT_FALSE(missing->PackageUpgradeApplied);
}

TEST_F(StateTest, LoadFailures) {
  static const char* kBad[] = {"[1, 2]\n", "user_data: scalar\n", "network_config: [a]\n",
                               "user_data: {fqdn: [a]}\n", "package_upgrade_applied: maybe\n",
                               "a: [\n"};
  for (const char* text : kBad) {
    SCOPED_TRACE(text);
    Write("s.yaml", text);
    auto got = Load(Path("s.yaml"));
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().message().starts_with("parsing state " + Path("s.yaml") + ": "))
        << got.error().message();
  }
  // A regular file where a directory should be is not a missing state file:
  // the pass must not take itself for a first pass.
  Write("file", "x");
  auto under_file = Load(Path("file/state.yaml"));
  ASSERT_FALSE(under_file.has_value());
  EXPECT_TRUE(under_file.error().message().starts_with(
      "reading state " + Path("file/state.yaml") + ": "))
      << under_file.error().message();

  auto dir = Load(dir_);
  ASSERT_FALSE(dir.has_value());
  EXPECT_TRUE(dir.error().message().starts_with("reading state " + dir_ + ": "))
      << dir.error().message();
}

// The state file is followed through symbolic links (its directory is
// root's, so a link there is the administrator's), but only a regular file
// within the size limit is read (platform::ReadRegularFile, whose tests hold
// the cases): a file larger than the limit fails before it is read.
TEST_F(StateTest, LoadReadsOnlyARegularFileBehindLinks) {
  Write("big", "");
  fs::resize_file(Path("big"), yaml::kMaxFileBytes + 1);
  const std::string path = Path("big");
  auto got = Load(path);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "reading state " + path + ": read " + path + ": file larger than 67108864 bytes");

  // A link to a regular file is read.
  Write("real", "package_upgrade_applied: true\n");
  fs::create_symlink(Path("real"), Path("to-real"));
  auto linked = Load(Path("to-real"));
  ASSERT_TRUE(linked.has_value()) << linked.error().message();
  EXPECT_TRUE(linked->PackageUpgradeApplied);
}

TEST_F(StateTest, SaveFailuresLeaveThePreviousFile) {
  State s;
  // The directory part is a regular file.
  Write("file", "x");
  auto mk = Save(Path("file/state.yaml"), s);
  ASSERT_FALSE(mk.has_value());
  EXPECT_TRUE(mk.error().message().starts_with("creating state directory: "))
      << mk.error().message();

  // The disk fills up part way: the old file stays, and no temporary file.
  Write("state.yaml", "package_upgrade_applied: true\n");
  State big;
  big.UserData = std::make_shared<const cloudinit::UserData>(
      cloudinit::UserData{.FQDN = std::string(10000, 'x')});
  Result<void> wr;
  {
    testing::ScopedFileSizeLimit limit(4096);
    wr = Save(Path("state.yaml"), big);
  }
  ASSERT_FALSE(wr.has_value());
  EXPECT_TRUE(wr.error().message().starts_with("writing state " + dir_ + "/.state.yaml."))
      << wr.error().message();
  EXPECT_TRUE(wr.error().message().ends_with(".tmp: File too large"))
      << wr.error().message();
  EXPECT_EQ(Read("state.yaml"), "package_upgrade_applied: true\n");
  EXPECT_EQ(testing::DirNames(dir_), (std::vector<std::string>{"file", "state.yaml"}));

  // The state path is a non-empty directory: the rename fails.
  fs::create_directories(Path("busy/sub"));
  auto rn = Save(Path("busy"), s);
  ASSERT_FALSE(rn.has_value());
  EXPECT_TRUE(rn.error().message().starts_with("renaming state " + dir_ + "/.busy."))
      << rn.error().message();
  EXPECT_EQ(testing::DirNames(dir_), (std::vector<std::string>{"busy", "file", "state.yaml"}));
}

// Whatever someone else left at the old temporary name is neither written
// through nor reused: the state file is new, 0600. What a save cut short
// left (its hidden temporary file, written in part) is removed.
TEST_F(StateTest, SaveIgnoresLeftoverTemporaryFiles) {
  ::umask(022);
  Write("outside", "not ours\n");
  fs::create_symlink(Path("outside"), Path("state.yaml.tmp"));
  Write("other.yaml.tmp", "leftover\n");
  ::chmod(Path("other.yaml.tmp").c_str(), 0644);
  Write(".state.yaml.8135.tmp", "user_data:\n    fq");
  const State s;
  ASSERT_TRUE(Save(Path("state.yaml"), s).has_value());
  ASSERT_TRUE(Save(Path("other.yaml"), s).has_value());
  EXPECT_EQ(Read("outside"), "not ours\n");
  EXPECT_EQ(Read("other.yaml.tmp"), "leftover\n");
  EXPECT_EQ(testing::DirNames(dir_),
            (std::vector<std::string>{"other.yaml", "other.yaml.tmp", "outside",
                                      "state.yaml", "state.yaml.tmp"}));
  for (const char* name : {"state.yaml", "other.yaml"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Read(name), "user_data: null\nnetwork_config: null\npackage_upgrade_applied: false\n");
    struct stat st;
    ASSERT_EQ(::lstat(Path(name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
}

TEST_F(StateTest, AbsentRecordsAreWrittenAsNull) {
  auto text = Encode(State{});
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "user_data: null\nnetwork_config: null\npackage_upgrade_applied: false\n");
}

}  // namespace
}  // namespace bootwright::state

namespace bootwright::state {
namespace {

TEST_F(StateTest, AStateTooLargeToLoadIsNotWritten) {
  Write("s.yaml", "package_upgrade_applied: true\n");
  State s;
  s.UserData = std::make_shared<const cloudinit::UserData>(
      cloudinit::UserData{.FQDN = std::string(65 << 20, 'x')});
  const std::string want =
      "encoding state: state of 68157599 bytes is larger than the limit of 67108864 bytes";
  // The pass asks first, before it applies anything.
  auto check = EncodeForSave(s);
  ASSERT_FALSE(check.has_value());
  EXPECT_EQ(check.error().message(), want);
  EXPECT_TRUE(EncodeForSave(State{}).has_value());

  auto r = Save(Path("s.yaml"), s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), want);
  EXPECT_EQ(Read("s.yaml"), "package_upgrade_applied: true\n");
}

}  // namespace
}  // namespace bootwright::state

namespace bootwright::state {
namespace {

// The records of write_files, packages, package_update and runcmd come
// after the three keys of every state, and only when not empty.
TEST(StateRecordsTest, WhatWasDoneFollowsTheThreeKeys) {
  State s;
  s.UserData = std::make_shared<const cloudinit::UserData>(cloudinit::UserData{.FQDN = "a.b.c"});
  s.NetworkConfig = std::make_shared<const cloudinit::NetworkConfig>();
  auto plain = Encode(s);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, cloudinit::kTenLineState);

  s.WrittenFiles = {{"/etc/a", "e1", "c1"}, {"/etc/b", "e2", ""}};
  s.InstalledPackages = {"curl", "jq=1.6-2"};
  s.PackageUpdateInstance = "instance-id i-1";
  s.RunCmdInstance = "instance-id i-1";
  auto text = Encode(s);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, std::string(cloudinit::kTenLineState) +
                       "written_files:\n"
                       "-   path: /etc/a\n"
                       "    entry: e1\n"
                       "    content: c1\n"
                       "-   path: /etc/b\n"
                       "    entry: e2\n"
                       "    content: \"\"\n"
                       "installed_packages:\n"
                       "- curl\n"
                       "- jq=1.6-2\n"
                       "package_update_instance: instance-id i-1\n"
                       "runcmd_instance: instance-id i-1\n");
  auto back = Decode(*text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->WrittenFiles, s.WrittenFiles);
  EXPECT_EQ(back->InstalledPackages, s.InstalledPackages);
  EXPECT_EQ(back->PackageUpdateInstance, s.PackageUpdateInstance);
  EXPECT_EQ(back->RunCmdInstance, s.RunCmdInstance);

  auto bad = Decode("written_files: [x]\n");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "yaml: line 1: cannot decode a scalar into a mapping");
}

}  // namespace
}  // namespace bootwright::state
