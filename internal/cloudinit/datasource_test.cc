// SPDX-License-Identifier: Apache-2.0
#include "internal/cloudinit/datasource.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/platform/testing.h"

namespace bootwright::cloudinit {
namespace {

namespace fs = std::filesystem;
using testing::WriteText;

class DataSourceTest : public testing::TempDirTest {
 protected:
  // Each test starts with an empty seed directory of its own.
  void SetUp() override { fs::create_directories(Path("seed")); }
};

// Loads the same directory again and again, changing one file at a time. A file left broken would
// make the later loads fail, so each is replaced or removed before the next step.
TEST_F(DataSourceTest, LoadFromDir) {
  fs::path seed = Path("seed");
  WriteText(seed / "user-data", "#cloud-config\nfqdn: a.b.c\n");
  auto d = LoadFromDir(seed.string());
  ASSERT_TRUE(d.has_value()) << d.error().message();
  // The records are there even though only user-data exists; the absent files give default ones.
  ASSERT_TRUE(d->UserData && d->NetworkConfig);
  EXPECT_EQ(d->UserData->FQDN, "a.b.c");
  EXPECT_EQ(*d->NetworkConfig, NetworkConfig{});
  ASSERT_TRUE(d->MetaData);
  EXPECT_EQ(*d->MetaData, MetaData{});

  // meta-data is optional; its unknown keys are ignored, a wrong shape or
  // broken YAML fails as the other files do.
  WriteText(seed / "meta-data",
            "instance-id: iid-local01\nlocal-hostname: vm1\npublic-keys: {a: b}\n");
  d = LoadFromDir(seed.string());
  ASSERT_TRUE(d.has_value()) << d.error().message();
  EXPECT_EQ(d->MetaData->InstanceID, "iid-local01");
  EXPECT_EQ(d->MetaData->LocalHostname, "vm1");
  // An empty mapping counts the same as no file at all.
  WriteText(seed / "meta-data", "{}\n");
  d = LoadFromDir(seed.string());
  ASSERT_TRUE(d.has_value()) << d.error().message();
  EXPECT_EQ(*d->MetaData, MetaData{});
  // A list where a text belongs: valid YAML of the wrong shape.
  WriteText(seed / "meta-data", "local-hostname: [a]\n");
  d = LoadFromDir(seed.string());
  ASSERT_FALSE(d.has_value());
  // Only the prefix is compared, which tells the file that failed; the rest is left to the YAML
  // decoder.
  EXPECT_TRUE(d.error().message().starts_with("parsing meta-data: ")) << d.error().message();
  // An unclosed list, so this fails in the YAML itself and not in the shape of the record.
  WriteText(seed / "meta-data", "instance-id: [\n");
  d = LoadFromDir(seed.string());
  ASSERT_FALSE(d.has_value());
  EXPECT_TRUE(d.error().message().starts_with("parsing meta-data: ")) << d.error().message();
  // Must go before the network-config steps, whose loads are meant to succeed.
  fs::remove(seed / "meta-data");

  WriteText(seed / "network-config", "version: 1\nconfig:\n  - type: physical\n    name: eth0\n");
  d = LoadFromDir(seed.string());
  ASSERT_TRUE(d.has_value()) << d.error().message();
  EXPECT_EQ(d->NetworkConfig->Version, 1);
  ASSERT_EQ(d->NetworkConfig->Config.size(), 1u);
  EXPECT_TRUE(d->NetworkNotes.empty());

  // What version 2 gives that is not applied comes along, for the pass.
  WriteText(seed / "network-config", "version: 2\nethernets:\n  eth0: {wakeonlan: true}\n");
  d = LoadFromDir(seed.string());
  ASSERT_TRUE(d.has_value()) << d.error().message();
  EXPECT_EQ(d->NetworkConfig->Config.size(), 1u);
  ASSERT_EQ(d->NetworkNotes.size(), 1u);
  EXPECT_EQ(d->NetworkNotes[0].line, 3);
  EXPECT_EQ(d->NetworkNotes[0].message, "ethernets.eth0.wakeonlan is not applied");

  WriteText(seed / "network-config", "version: [\n");
  d = LoadFromDir(seed.string());
  ASSERT_FALSE(d.has_value());
  EXPECT_TRUE(d.error().message().starts_with("parsing network-config: ")) << d.error().message();

  fs::remove(seed / "network-config");
  // A directory passes the Exists test, so it is read and fails instead of counting as an absent
  // file.
  fs::create_directory(seed / "network-config");
  d = LoadFromDir(seed.string());
  ASSERT_FALSE(d.has_value());
  EXPECT_TRUE(d.error().message().starts_with("reading network-config " +
                                              (seed / "network-config").string() + ": "))
      << d.error().message();

  fs::remove(seed / "network-config");
  // user-data is the one required file, so its absence is an error where the other two would be
  // skipped.
  fs::remove(seed / "user-data");
  d = LoadFromDir(seed.string());
  ASSERT_FALSE(d.has_value());
  EXPECT_TRUE(d.error().message().starts_with("reading user-data " +
                                              (seed / "user-data").string() + ": "))
      << d.error().message();
}

// The drive's files are outside input: whatever stands at their names fails
// at once, before anything beyond the size limit is read, and never blocks.
TEST_F(DataSourceTest, HostileFilesFailAtOnce) {
  // The paths are kept as text because the expected messages name them twice, once for the seed
  // file and once for the failing open or read.
  const fs::path seed = Path("seed");
  const std::string ud = (seed / "user-data").string();
  const std::string nc = (seed / "network-config").string();
  const std::string good = "#cloud-config\nfqdn: a.b.c\n";
  // Grows an empty file to the wanted size without writing data, so even the 100 MiB case is quick
  // to make.
  auto big = [](const fs::path& p, std::uintmax_t size) {
    testing::WriteText(p, "");
    fs::resize_file(p, size);
  };
  struct Case {
    const char* name;
    const char* file;  // the hostile one
    // Called with the full path of the file under test, which does not exist yet.
    std::function<void(const fs::path&)> make;
    std::string want;
  };
  // Opening a FIFO to read normally waits for a writer, so a regression there would hang the test
  // instead of failing it. The size limit is 4 << 20 = 4194304 bytes, and one case lies just one
  // byte above it.
  const Case cases[] = {
      {"FIFO user-data", "user-data",
       [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
       "reading user-data " + ud + ": read " + ud + ": not a regular file"},
      {"user-data linked to /dev/zero", "user-data",
       [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       "reading user-data " + ud + ": open " + ud +
           ": Too many levels of symbolic links"},
      {"user-data linked to a regular file", "user-data",
       [&](const fs::path& p) {
         // The target holds valid user-data in the same directory, so the link itself is the only
         // thing that can be refused.
         testing::WriteText(seed / "real", good);
         fs::create_symlink("real", p);
       },
       "reading user-data " + ud + ": open " + ud +
           ": Too many levels of symbolic links"},
      {"user-data a directory", "user-data",
       [](const fs::path& p) { fs::create_directory(p); },
       "reading user-data " + ud + ": read " + ud + ": Is a directory"},
      {"60 MiB user-data", "user-data",
       [&](const fs::path& p) { big(p, 60u << 20); },
       "parsing user-data: yaml: input of 62914560 bytes is larger than the "
       "limit of 4194304 bytes"},
      {"user-data one byte over the limit", "user-data",
       [&](const fs::path& p) { big(p, (4u << 20) + 1); },
       "parsing user-data: yaml: input of 4194305 bytes is larger than the "
       "limit of 4194304 bytes"},
      {"FIFO network-config", "network-config",
       [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
       "reading network-config " + nc + ": read " + nc + ": not a regular file"},
      {"network-config linked to /dev/zero", "network-config",
       [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       "reading network-config " + nc + ": open " + nc +
           ": Too many levels of symbolic links"},
      {"100 MiB network-config", "network-config",
       [&](const fs::path& p) { big(p, 100u << 20); },
       "parsing network-config: yaml: input of 104857600 bytes is larger than "
       "the limit of 4194304 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the case before left behind, since creating a FIFO or a link fails where a file
    // already stands.
    fs::remove_all(seed);
    fs::create_directories(seed);
    // LoadFromDir reads user-data first, so the network-config cases need a good one to get as far
    // as their own file.
    if (std::string_view(c.file) != "user-data") testing::WriteText(ud, good);
    // An ASSERT inside make leaves only that lambda, so the load below still runs after a failed
    // setup.
    c.make(seed / c.file);
    auto d = LoadFromDir(seed.string());
    ASSERT_FALSE(d.has_value());
    // The whole message is compared, so the reason for the refusal counts and not just the
    // failure.
    EXPECT_EQ(d.error().message(), c.want);
  }
}

// Checks both ways of recognising the error: Is must find the sentinel through the wrapping, and
// the message must list the devices.
TEST_F(DataSourceTest, NoDriveWrapsTheSentinel) {
  // With a seed drive present FindDataSource would mount and read it, so the case cannot be tested
  // there.
  if (drive::Find()) GTEST_SKIP() << "this machine has a seed drive";
  auto f = FindDataSource();
  ASSERT_FALSE(f.has_value());
  EXPECT_TRUE(f.error().Is(ErrNoDataSource));
  // The list follows the order of candidateDevices, so a change to that array changes this text.
  EXPECT_EQ(f.error().message(),
            "no cloud-init data source found (looked for [/dev/disk/by-label/cidata "
            "/dev/disk/by-label/CIDATA /dev/sr0 /dev/sr1])");
}

}  // namespace
}  // namespace bootwright::cloudinit
