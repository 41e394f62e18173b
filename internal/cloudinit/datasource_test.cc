#include "internal/cloudinit/datasource.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "internal/platform/testing.h"

namespace bootwright::cloudinit {
namespace {

namespace fs = std::filesystem;
using testing::WriteText;

class DataSourceTest : public testing::StubDirTest {
 protected:
  void SetUp() override { fs::create_directories(Path("seed")); }
  // A mount stub that logs its arguments and answers per file-system type.
  void MountStub(int iso_status, int vfat_status) {
    testing::WriteScript(bin_, "mount",
                         "echo \"$*\" >> " + Path("mount.log") +
                             "\ncase $4 in iso9660) echo iso says no; exit " +
                             std::to_string(iso_status) +
                             ";; vfat) printf 'vfat says no\\n'; exit " +
                             std::to_string(vfat_status) + ";; esac\n");
  }
  std::string Log() { return testing::ReadText(Path("mount.log")); }
};

TEST_F(DataSourceTest, MountTriesIsoThenVfat) {
  MountStub(32, 0);
  ASSERT_TRUE(mount("/dev/sr0", "/mnt/x").has_value());
  EXPECT_EQ(Log(), "-o ro -t iso9660 /dev/sr0 /mnt/x\n-o ro -t vfat /dev/sr0 /mnt/x\n");
}

TEST_F(DataSourceTest, MountStopsAtTheFirstSuccess) {
  MountStub(0, 0);
  ASSERT_TRUE(mount("/dev/sr0", "/mnt/x").has_value());
  EXPECT_EQ(Log(), "-o ro -t iso9660 /dev/sr0 /mnt/x\n");
}

TEST_F(DataSourceTest, MountFailureCarriesOnlyTheVfatAttempt) {
  MountStub(32, 12);
  auto r = mount("/dev/sr1", "/mnt/y");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "vfat: exit status 12: vfat says no\n");
}

TEST_F(DataSourceTest, LoadFromDir) {
  fs::path seed = Path("seed");
  WriteText(seed / "user-data", "#cloud-config\nfqdn: a.b.c\n");
  auto d = LoadFromDir(seed.string());
  ASSERT_TRUE(d.has_value()) << d.error().message();
  ASSERT_TRUE(d->UserData && d->NetworkConfig);
  EXPECT_EQ(d->UserData->FQDN, "a.b.c");
  EXPECT_EQ(*d->NetworkConfig, NetworkConfig{});

  WriteText(seed / "network-config", "version: 1\nconfig:\n  - type: physical\n    name: eth0\n");
  d = LoadFromDir(seed.string());
  ASSERT_TRUE(d.has_value()) << d.error().message();
  EXPECT_EQ(d->NetworkConfig->Version, 1);
  ASSERT_EQ(d->NetworkConfig->Config.size(), 1u);

  WriteText(seed / "network-config", "version: [\n");
  d = LoadFromDir(seed.string());
  ASSERT_FALSE(d.has_value());
  EXPECT_TRUE(d.error().message().starts_with("parsing network-config: ")) << d.error().message();

  fs::remove(seed / "network-config");
  fs::create_directory(seed / "network-config");
  d = LoadFromDir(seed.string());
  ASSERT_FALSE(d.has_value());
  EXPECT_TRUE(d.error().message().starts_with("reading network-config " +
                                              (seed / "network-config").string() + ": "))
      << d.error().message();

  fs::remove(seed / "network-config");
  fs::remove(seed / "user-data");
  d = LoadFromDir(seed.string());
  ASSERT_FALSE(d.has_value());
  EXPECT_TRUE(d.error().message().starts_with("reading user-data " +
                                              (seed / "user-data").string() + ": "))
      << d.error().message();
}

TEST_F(DataSourceTest, NoDeviceWrapsTheSentinel) {
  for (std::string_view p : candidateDevices) {
    if (fs::exists(p)) GTEST_SKIP() << p << " exists on this machine";
  }
  auto r = findDevice();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(ErrNoDataSource));
  EXPECT_EQ(r.error().message(),
            "no cloud-init data source found (looked for [/dev/disk/by-label/cidata "
            "/dev/disk/by-label/CIDATA /dev/sr0 /dev/sr1])");
  auto f = FindDataSource();
  ASSERT_FALSE(f.has_value());
  EXPECT_TRUE(f.error().Is(ErrNoDataSource));
}

}  // namespace
}  // namespace bootwright::cloudinit
