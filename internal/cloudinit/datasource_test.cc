// SPDX-License-Identifier: Apache-2.0
#include "internal/cloudinit/datasource.h"
#include "internal/cloudinit/datasource_internal.h"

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
  EXPECT_EQ(Log(), "-o ro,nosuid,nodev,noexec -t iso9660 /dev/sr0 /mnt/x\n"
                 "-o ro,nosuid,nodev,noexec -t vfat /dev/sr0 /mnt/x\n");
}

TEST_F(DataSourceTest, MountStopsAtTheFirstSuccess) {
  MountStub(0, 0);
  ASSERT_TRUE(mount("/dev/sr0", "/mnt/x").has_value());
  EXPECT_EQ(Log(), "-o ro,nosuid,nodev,noexec -t iso9660 /dev/sr0 /mnt/x\n");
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
  WriteText(seed / "meta-data", "{}\n");
  d = LoadFromDir(seed.string());
  ASSERT_TRUE(d.has_value()) << d.error().message();
  EXPECT_EQ(*d->MetaData, MetaData{});
  WriteText(seed / "meta-data", "local-hostname: [a]\n");
  d = LoadFromDir(seed.string());
  ASSERT_FALSE(d.has_value());
  EXPECT_TRUE(d.error().message().starts_with("parsing meta-data: ")) << d.error().message();
  WriteText(seed / "meta-data", "instance-id: [\n");
  d = LoadFromDir(seed.string());
  ASSERT_FALSE(d.has_value());
  EXPECT_TRUE(d.error().message().starts_with("parsing meta-data: ")) << d.error().message();
  fs::remove(seed / "meta-data");

  WriteText(seed / "network-config", "version: 1\nconfig:\n  - type: physical\n    name: eth0\n");
  d = LoadFromDir(seed.string());
  ASSERT_TRUE(d.has_value()) << d.error().message();
  EXPECT_EQ(d->NetworkConfig->Version, 1);
  ASSERT_EQ(d->NetworkConfig->Config.size(), 1u);
  EXPECT_TRUE(d->network_notes.empty());

  // What version 2 gives that is not applied comes along, for the pass.
  WriteText(seed / "network-config", "version: 2\nethernets:\n  eth0: {wakeonlan: true}\n");
  d = LoadFromDir(seed.string());
  ASSERT_TRUE(d.has_value()) << d.error().message();
  EXPECT_EQ(d->NetworkConfig->Config.size(), 1u);
  ASSERT_EQ(d->network_notes.size(), 1u);
  EXPECT_EQ(d->network_notes[0].line, 3);
  EXPECT_EQ(d->network_notes[0].message, "ethernets.eth0.wakeonlan is not applied");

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

// The drive's files are outside input: whatever stands at their names fails
// at once, before anything beyond the size limit is read, and never blocks.
TEST_F(DataSourceTest, HostileFilesFailAtOnce) {
  const fs::path seed = Path("seed");
  const std::string ud = (seed / "user-data").string();
  const std::string nc = (seed / "network-config").string();
  const std::string good = "#cloud-config\nfqdn: a.b.c\n";
  auto big = [](const fs::path& p, std::uintmax_t size) {
    testing::WriteText(p, "");
    fs::resize_file(p, size);
  };
  struct Case {
    const char* name;
    const char* file;  // the hostile one
    std::function<void(const fs::path&)> make;
    std::string want;
  };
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
    fs::remove_all(seed);
    fs::create_directories(seed);
    if (std::string_view(c.file) != "user-data") testing::WriteText(ud, good);
    c.make(seed / c.file);
    auto d = LoadFromDir(seed.string());
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().message(), c.want);
  }
}

// A drive without a medium (the empty CD-ROM drive of most VMs) counts as
// absent: the search goes on, and with nothing left it is the no-drive case.
TEST_F(DataSourceTest, CandidatesWithoutMediumCountAsAbsent) {
  const std::string a = Path("a"), b = Path("b"), c = Path("c");
  const std::string_view candidates[] = {a, b, c};
  static std::set<std::string> empty;  // the paths whose drive has no medium
  auto probe = [](const std::string& p) { return empty.count(p) > 0; };
  struct Case {
    const char* name;
    std::vector<std::string> existing, without_medium;
    std::string want;  // empty: the no-drive error
  } cases[] = {
      {"first that exists", {b, c}, {}, b},
      {"an empty drive is passed over", {a, b}, {a}, b},
      {"only empty drives", {a, c}, {a, c}, ""},
      {"an empty drive that is not there", {c}, {a}, c},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    for (const std::string& p : {a, b, c}) fs::remove(p);
    for (const std::string& p : k.existing) WriteText(p, "");
    empty = {k.without_medium.begin(), k.without_medium.end()};
    auto r = findDevice(candidates, probe);
    if (!k.want.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(*r, k.want);
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Is(ErrNoDataSource));
    EXPECT_EQ(r.error().message(), "no cloud-init data source found (looked for [" + a +
                                       " " + b + " " + c + "])");
  }
}

// Only a block device can lack a medium: files, directories, missing paths
// and character devices hold one as far as the search goes, so that mounting
// them reports what is wrong. A block device of this machine, if there is
// one, is a disk (the tests do not run on an empty optical drive).
TEST_F(DataSourceTest, HoldsNoMediumAsksOnlyBlockDevices) {
  WriteText(Path("file"), "");
  for (const std::string& p : {Path("file"), Path("seed"), Path("missing"),
                               std::string("/dev/null")}) {
    EXPECT_FALSE(holdsNoMedium(p)) << p;
  }
  for (const auto& e : fs::directory_iterator("/sys/block")) {
    std::string dev = "/dev/" + e.path().filename().string();
    if (dev.starts_with("/dev/sr") || !fs::is_block_file(dev)) continue;
    EXPECT_FALSE(holdsNoMedium(dev)) << dev;
  }
}

TEST_F(DataSourceTest, UninitializedBlockDevicesAreThoseUdevHasNotHandled) {
  // sysfs as the kernel lays it out: a disk, its partitions, an optical
  // drive; udev's database holds an entry for what it handled, and /dev the
  // nodes (here files with the devices' first bytes; none for sr0 and vda1,
  // which cannot be read and so may hold a seed).
  const std::string sys = Path("sys"), data = Path("data"), dev = Path("dev");
  fs::create_directories(data);
  fs::create_directories(dev + "/cciss");
  std::string ext4(65536, '\0');
  std::string fat(512, '\0');
  fat.replace(11, 11, std::string("\x00\x02\x04\x01\x00\x02\x00\x02\x00\x08\xf8", 11));
  WriteText(dev + "/vda2", ext4);
  WriteText(dev + "/vdb", fat);
  WriteText(dev + "/cciss/c0d0", ext4);
  static const struct {
    const char* name;
    const char* dev;  // the "dev" attribute; null: none
    bool handled;
    const char* size = "2048\n";  // in sectors
  } kDevices[] = {
      {"vda", "254:0\n", true},
      {"vda1", "254:1\n", false},
      {"vda2", "254:2\n", false},  // ext4: cannot be a seed
      {"vdb", "254:16\n", false},  // FAT
      {"cciss!c0d0", "104:0\n", false},  // node /dev/cciss/c0d0, ext4
      {"sr0", "11:0\n", false},
      {"sr1", "11:1\n", true},
      {"nodev", nullptr, false},
      {"odd", "../../etc\n", false},
      {"loop0", "7:0\n", false, "0\n"},  // unused: nothing on it to find
  };
  for (const auto& d : kDevices) {
    fs::create_directories(sys + "/" + d.name);
    if (d.dev != nullptr) WriteText(sys + "/" + d.name + "/dev", d.dev);
    WriteText(sys + "/" + d.name + "/size", d.size);
    if (d.handled) {
      std::string n = d.dev;
      n.pop_back();
      WriteText(data + "/b" + n, "");
    }
  }
  std::vector<std::string> got = uninitializedBlockDevices(sys, data, dev);
  std::set<std::string> waiting(got.begin(), got.end());
  EXPECT_EQ(waiting, (std::set<std::string>{sys + "/sr0", sys + "/vda1", sys + "/vdb"}));

  // Waited for with another device; alone, sr0 is found by its node.
  WriteText(data + "/b254:1", "");
  EXPECT_EQ(uninitializedBlockDevices(sys, data, dev),
            (std::vector<std::string>{sys + "/sr0", sys + "/vdb"}));
  WriteText(data + "/b254:16", "");
  EXPECT_TRUE(uninitializedBlockDevices(sys, data, dev).empty());
  // Not so sr1, which a label link may name before sr0.
  fs::remove(data + "/b11:1");
  std::vector<std::string> drives = uninitializedBlockDevices(sys, data, dev);
  EXPECT_EQ(std::set<std::string>(drives.begin(), drives.end()),
            (std::set<std::string>{sys + "/sr0", sys + "/sr1"}));
  WriteText(data + "/b11:0", "");
  EXPECT_EQ(uninitializedBlockDevices(sys, data, dev), (std::vector<std::string>{sys + "/sr1"}));
  WriteText(data + "/b11:1", "");
  EXPECT_TRUE(uninitializedBlockDevices(sys, data, dev).empty());
  EXPECT_TRUE(uninitializedBlockDevices(Path("none"), data, dev).empty());
}

// What a device may hold, read from file systems the usual tools make and
// from boot sectors that only look like FAT's.
TEST_F(DataSourceTest, MayHoldSeedByTheFirstBytes) {
  auto img = [&](const std::string& name) { return Path(name); };
  const std::string make =
      "PATH=$PATH:/usr/sbin:/sbin; cd " + Path("") + " && echo x > f && "
      "mkfs.fat -C fat12.img 1024 >/dev/null && "
      "mkfs.fat -F 32 -S 4096 -n CIDATA -C fat32.img 270000 >/dev/null && "
      "genisoimage -quiet -output seed.iso -volid cidata -joliet -rock f && "
      "truncate -s 4M ext4.img && mkfs.ext4 -q ext4.img && "
      "truncate -s 1M swap.img && mkswap swap.img >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  auto boot_sector = [&](const std::string& name, std::string bpb) {
    std::string b(512, '\0');
    b.replace(11, bpb.size(), bpb);
    b[510] = '\x55';
    b[511] = '\xaa';
    WriteText(img(name), b);
    return name;
  };
  // bytes per sector, sectors per cluster, reserved sectors, FATs, root
  // entries, sectors, media
  const std::string good("\x00\x02\x04\x01\x00\x02\x00\x02\x00\x08\xf8", 11);
  auto with = [&](std::size_t at, char c) {
    std::string b = good;
    b[at] = c;
    return b;
  };
  // A partition table: a boot loader's jump, one Linux partition, the
  // signature FAT shares.
  std::string mbr(1 << 20, '\0');
  mbr.replace(0, 3, "\xeb\x63\x90");
  mbr.replace(446, 16,
              std::string("\x00\x20\x21\x00\x83\x41\x01\x00\x00\x08\x00\x00\x00\x08\x00\x00",
                          16));
  mbr[510] = '\x55';
  mbr[511] = '\xaa';
  WriteText(img("mbr.img"), mbr);
  WriteText(img("short"), std::string(100, '\xff'));
  WriteText(img("cd001-at-the-end"), std::string(32768, '\0') + "\x01" "CD001");
  WriteText(img("high-sierra"), std::string(32768 + 8, '\0') + "\x01" "CDROM\x01");
  fs::create_directories(img("dir"));
  const struct {
    std::string name;
    bool want;
  } cases[] = {
      {"fat12.img", true},
      {"fat32.img", true},
      {"seed.iso", true},
      {"cd001-at-the-end", true},
      {"high-sierra", true},
      {boot_sector("bpb", good), true},
      {"ext4.img", false},
      {"swap.img", false},
      {"mbr.img", false},
      {"short", false},
      {boot_sector("media-0", with(10, '\0')), false},
      {boot_sector("sector-256", with(1, '\x01')), false},
      {boot_sector("sector-8192", with(1, '\x20')), false},
      {boot_sector("cluster-3", with(2, '\x03')), false},
      {boot_sector("no-reserved", with(3, '\0')), false},
      {boot_sector("no-fats", with(5, '\0')), false},
      // cannot be read: may
      {"missing", true},
      {"dir", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mayHoldSeed(img(c.name)), c.want);
  }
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
  EXPECT_FALSE(DrivePresent());
}

}  // namespace
}  // namespace bootwright::cloudinit
