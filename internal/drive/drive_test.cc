// SPDX-License-Identifier: Apache-2.0
#include "internal/drive/drive.h"
#include "internal/drive/drive_internal.h"

#include <linux/cdrom.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/platform/testing.h"

namespace bootwright::drive {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::WriteText;

// What the fake drive status says of a node: optical drives without a
// disc, with the tray open, with a disc; nodes that block for 5 s; anything
// else is no optical drive.
std::set<std::string> empty_drives, open_trays, discs, slow;
int fakeStatus(int fd) {
  char buf[4096] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  if (::readlink(link.c_str(), buf, sizeof buf - 1) < 0) return -1;
  const std::string node = buf;
  if (empty_drives.contains(node)) return CDS_NO_DISC;
  if (open_trays.contains(node)) return CDS_TRAY_OPEN;
  if (slow.contains(node)) std::this_thread::sleep_for(5s);
  if (discs.contains(node)) return CDS_DISC_OK;
  return -1;
}

class DriveTest : public testing::TempDirTest {
 protected:
  const std::string sys_ = Path("sys"), dev_ = Path("dev");
  void SetUp() override {
    fs::create_directories(sys_);
    fs::create_directories(dev_);
  }
  // A volume with a label, as its first sectors show it: an ISO 9660
  // primary volume descriptor, or a FAT12 boot sector.
  static std::string Iso(std::string_view label) {
    std::string d(2048, '\0');
    d.replace(0, 7, "\x01" "CD001\x01");
    d.replace(40, 32, std::string(32, ' '));
    d.replace(40, label.size(), label);
    return std::string(32768, '\0') + d + std::string(2048, '\0');
  }
  static std::string Fat(std::string_view label) {
    std::string b(4096, '\0');
    b.replace(11, 11, std::string("\x00\x02\x04\x01\x00\x02\x10\x00\x08\x00\xf8\x01\x00", 13));
    b[38] = '\x29';
    b.replace(43, 11, std::string(11, ' '));
    b.replace(43, label.size(), label);
    return b;
  }
  // A block device as the kernel lists it: name, its node's content.
  void Device(const std::string& entry, const std::string& node, const std::string& content,
              const char* size = "2048\n") {
    fs::create_directories(sys_ + "/" + entry);
    WriteText(sys_ + "/" + entry + "/dev", "7:1\n");
    WriteText(sys_ + "/" + entry + "/size", size);
    fs::create_directories(fs::path(dev_ + "/" + node).parent_path());
    WriteText(dev_ + "/" + node, content);
  }
};

// The order of preference: "cidata", then "CIDATA", each of either kind,
// then sr0 and sr1 whatever they hold; an optical drive without a disc
// counts as absent; of two devices with the same label, the first by name.
TEST_F(DriveTest, OrderOfPreference) {
  struct Dev {
    std::string entry, node, content;
    const char* size = "2048\n";
    int status = CDS_DISC_OK;  // for the optical drives
  };
  struct Case {
    const char* name;
    std::vector<Dev> devices;
    std::optional<Drive> want;  // node relative to dev_
  };
  const std::string plain(65536, '\0');
  const Case cases[] = {
      {"cidata before CIDATA",
       {{"vdb", "vdb", Fat("CIDATA")}, {"vdc", "vdc", Iso("cidata")}},
       Drive{"vdc", FileSystem::kIso9660}},
      {"CIDATA before the optical drives",
       {{"sr0", "sr0", Iso("cidata")}, {"vdb1", "vdb1", Fat("CIDATA")}},
       Drive{"sr0", FileSystem::kIso9660}},
      {"a label on sr1 before sr0", {{"sr0", "sr0", plain}, {"sr1", "sr1", Fat("CIDATA")}},
       Drive{"sr1", FileSystem::kVfat}},
      {"the first of two by name", {{"vdb10", "vdb10", Iso("cidata")}, {"vdb9", "vdb9", Fat("cidata")}},
       Drive{"vdb9", FileSystem::kVfat}},
      {"a label of another case is none", {{"vdb", "vdb", Fat("CiData")}}, std::nullopt},
      {"a label on an unknown file system is none", {{"vdb", "vdb", "cidata" + plain}}, std::nullopt},
      {"sr0 whatever it holds", {{"sr1", "sr1", plain}, {"sr0", "sr0", plain}},
       Drive{"sr0", FileSystem::kUnknown}},
      {"sr0 with a disc of another label", {{"sr0", "sr0", Iso("debian")}},
       Drive{"sr0", FileSystem::kIso9660}},
      {"an empty sr0 is passed over",
       {{"sr0", "sr0", Iso("cidata"), "2048\n", CDS_NO_DISC}, {"sr1", "sr1", plain}},
       Drive{"sr1", FileSystem::kUnknown}},
      {"an open tray too",
       {{"sr0", "sr0", Iso("cidata"), "2048\n", CDS_TRAY_OPEN},
        {"sr1", "sr1", plain, "2048\n", CDS_NO_DISC}},
       std::nullopt},
      {"no capacity, nothing read", {{"loop0", "loop0", Iso("cidata"), "0\n"}}, std::nullopt},
      {"a node in a directory", {{"cciss!c0d0", "cciss/c0d0", Fat("cidata")}},
       Drive{"cciss/c0d0", FileSystem::kVfat}},
      {"a listed device without its node", {{"vdb", "elsewhere", Fat("cidata")}}, std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(sys_);
    fs::remove_all(dev_);
    SetUp();
    empty_drives = open_trays = discs = {};
    for (const Dev& d : c.devices) {
      Device(d.entry, d.node, d.content, d.size);
      if (!d.entry.starts_with("sr")) continue;
      const std::string node = dev_ + "/" + d.node;
      (d.status == CDS_NO_DISC ? empty_drives : d.status == CDS_TRAY_OPEN ? open_trays : discs)
          .insert(node);
    }
    std::optional<Drive> want = c.want;
    if (want) want->Device = dev_ + "/" + want->Device;
    EXPECT_EQ(find(sys_, dev_, fakeStatus, 3s), want);
  }
}

// An entry the kernel lists without a device number has no node to read.
TEST_F(DriveTest, BlockDevicesInNameOrder) {
  for (const char* name : {"vdb10", "sr0", "vdb2", "vdb"}) Device(name, name, "");
  fs::create_directories(sys_ + "/nodev");
  WriteText(sys_ + "/odd/dev", "../../etc\n");
  std::vector<std::string> names;
  for (const Probe& p : blockDevices(sys_, dev_)) names.push_back(p.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"sr0", "vdb", "vdb2", "vdb10"}));
  EXPECT_TRUE(blockDevices(Path("none"), dev_).empty());
}

// A device that does not answer holds the search only until the time runs
// out, and not at all once an answer ahead of it decides.
TEST_F(DriveTest, SlowDevicesAreBounded) {
  struct Case {
    const char* name;
    // entry and node, content; an empty one blocks
    std::vector<std::pair<std::string, std::string>> devices;
    std::string want;  // node; empty: none
    bool waits;        // for the whole time
  };
  const Case cases[] = {
      {"cidata ahead decides", {{"vdb", Iso("cidata")}, {"vdc", ""}}, "vdb", false},
      {"CIDATA waits for what could be cidata", {{"vdb", Fat("CIDATA")}, {"vdc", ""}}, "vdb",
       true},
      {"cidata behind waits", {{"vda", ""}, {"vdb", Iso("cidata")}}, "vdb", true},
      {"a slow sr0 is absent", {{"sr0", ""}}, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(sys_);
    fs::remove_all(dev_);
    SetUp();
    slow = {};
    for (const auto& [name, content] : c.devices) {
      Device(name, name, content);
      if (content.empty()) slow.insert(dev_ + "/" + name);
    }
    const auto start = std::chrono::steady_clock::now();
    std::optional<Drive> got = find(sys_, dev_, fakeStatus, 300ms);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(got ? got->Device : "", c.want.empty() ? "" : dev_ + "/" + c.want);
    EXPECT_LT(took, 2s);
    if (c.waits) {
      EXPECT_GE(took, 300ms);
    } else {
      EXPECT_LT(took, 300ms);
    }
  }
}

// How many other processes have node open.
int openersOf(const std::string& node) {
  int n = 0;
  for (const auto& proc : fs::directory_iterator("/proc")) {
    const std::string pid = proc.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos ||
        pid == std::to_string(::getpid())) {
      continue;
    }
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator(proc.path() / "fd", ec)) {
      std::error_code read_ec;
      if (fs::read_symlink(fd.path(), read_ec) == node) ++n;
    }
  }
  return n;
}

// The devices stay open, in the reading process, from their reads until
// the drive is let go: an optical drive is not closed and opened again
// between its read and its mount.
TEST_F(DriveTest, TheReadingProcessHoldsTheDevicesUntilLetGo) {
  // sr1 decides once sr0 has answered: both are open then.
  Device("sr0", "sr0", Iso("other"));
  Device("sr1", "sr1", Iso("cidata"));
  discs = {dev_ + "/sr0", dev_ + "/sr1"};
  std::optional<Drive> got = find(sys_, dev_, fakeStatus, 3s);
  ASSERT_EQ(got, (Drive{dev_ + "/sr1", FileSystem::kIso9660}));
  ASSERT_NE(got->Hold, nullptr);
  EXPECT_EQ(openersOf(dev_ + "/sr0"), 1);
  EXPECT_EQ(openersOf(dev_ + "/sr1"), 1);
  got->Hold->Let();
  got->Hold.reset();  // and waited for
  EXPECT_EQ(openersOf(dev_ + "/sr0"), 0);
  EXPECT_EQ(openersOf(dev_ + "/sr1"), 0);

  // Chosen while a device behind it still reads: held too, and let go
  // without waiting for that read.
  fs::remove_all(sys_);
  SetUp();
  Device("vdb", "vdb", Fat("cidata"));
  Device("vdc", "vdc", "");
  slow = {dev_ + "/vdc"};
  got = find(sys_, dev_, fakeStatus, 3s);
  slow = {};
  ASSERT_EQ(got, (Drive{dev_ + "/vdb", FileSystem::kVfat}));
  ASSERT_NE(got->Hold, nullptr);
  EXPECT_EQ(openersOf(dev_ + "/vdb"), 1);
  const auto start = std::chrono::steady_clock::now();
  got->Hold.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

// mount(2) reports the last attempt's type and the system's reason, with
// nothing captured; a failed Mount leaves no directory behind.
TEST_F(DriveTest, MountFailures) {
  testing::ScopedEnv tmp("TMPDIR", Path("tmp"));
  fs::create_directories(Path("tmp"));
  WriteText(Path("image"), Iso("cidata"));
  // Types no kernel has.
  auto r = mountAs(Path("image"), Path("tmp"), {"bw-none-a", "bw-none-b"});
  ASSERT_FALSE(r.has_value());
  const std::string reason = ::geteuid() == 0 ? std::strerror(ENODEV) : std::strerror(EPERM);
  EXPECT_EQ(r.error().message(), "bw-none-b: " + reason + ": ");

  auto m = Mount({Path("missing"), FileSystem::kVfat});
  ASSERT_FALSE(m.has_value());
  EXPECT_TRUE(m.error().message().starts_with("mounting " + Path("missing") + ": vfat: "))
      << m.error().message();
  EXPECT_TRUE(fs::is_empty(Path("tmp")));
  m = Mount({Path("missing"), FileSystem::kUnknown});
  ASSERT_FALSE(m.has_value());
  EXPECT_TRUE(m.error().message().starts_with("mounting " + Path("missing") + ": vfat: "))
      << m.error().message();
  EXPECT_TRUE(fs::is_empty(Path("tmp")));
}

}  // namespace

void PrintTo(const Drive& d, std::ostream* os) {
  *os << d.Device << " as " << (d.Type == FileSystem::kUnknown ? "unknown" : TypeName(d.Type));
}

}  // namespace bootwright::drive
