// SPDX-License-Identifier: Apache-2.0
#include "internal/drive/volume.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "internal/platform/dirs.h"
#include "internal/platform/fd.h"
#include "internal/platform/path.h"
#include "internal/platform/read.h"
#include "internal/platform/replace.h"
#include "internal/platform/root.h"
#include "internal/platform/testing.h"

namespace bootwright::drive {
namespace {

using testing::WriteText;

class VolumeTest : public testing::TempDirTest {
 protected:
  // Runs a shell text in the test's directory, with the file-system tools
  // on PATH.
  void Sh(const std::string& text) {
    const std::string cmd = "PATH=$PATH:/usr/sbin:/sbin; cd " + Path("") + " && " + text;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  // Overwrites bytes of a file at offset.
  void Patch(const std::string& name, std::size_t offset, std::string_view bytes) {
    std::fstream f(Path(name), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  Volume Read(const std::string& name) {
    platform::UniqueFd fd(::open(Path(name).c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(fd) << name;
    return ReadVolume(fd.get());
  }
};

// FAT volumes as mkfs.fat makes them, with the label in the boot sector, in
// the root directory's volume-label entry, in both, or in neither; the
// boot sector's label field is at byte 43 (FAT12, FAT16) or 71 (FAT32).
TEST_F(VolumeTest, FatLabels) {
  struct Case {
    const char* name;
    const char* mkfs;        // mkfs.fat's options
    std::size_t boot_label;  // where the boot sector's label is
    const char* patch;       // the boot sector's label rewritten; null: as made
    Volume want;
  };
  const Case cases[] = {
      {"FAT12, both", "-F 12 -n cidata", 43, nullptr, {FileSystem::kVfat, "cidata"}},
      {"FAT16, both", "-F 16 -n CIDATA", 43, nullptr, {FileSystem::kVfat, "CIDATA"}},
      {"FAT32, both", "-F 32 -n cidata", 71, nullptr, {FileSystem::kVfat, "cidata"}},
      {"FAT12, boot sector only", "-F 12", 43, "cidata     ", {FileSystem::kVfat, "cidata"}},
      {"FAT32, boot sector only", "-F 32", 71, "CIDATA     ", {FileSystem::kVfat, "CIDATA"}},
      {"FAT16, root directory only", "-F 16 -n cidata", 43, "NO NAME    ",
       {FileSystem::kVfat, "cidata"}},
      {"FAT32, root directory only", "-F 32 -n CIDATA", 71, "NO NAME    ",
       {FileSystem::kVfat, "CIDATA"}},
      {"the root directory's wins", "-F 12 -n cidata", 43, "CIDATA     ",
       {FileSystem::kVfat, "cidata"}},
      {"FAT32, the root directory's wins", "-F 32 -n CIDATA", 71, "cidata     ",
       {FileSystem::kVfat, "CIDATA"}},
      {"another case", "-F 16 -n CiData", 43, nullptr, {FileSystem::kVfat, "CiData"}},
      {"no label", "-F 12", 43, nullptr, {FileSystem::kVfat, ""}},
      {"FAT32, no label", "-F 32", 71, nullptr, {FileSystem::kVfat, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // FAT32 wants a volume of at least 65525 clusters.
    const char* size = std::string_view(c.mkfs).starts_with("-F 32") ? "-S 4096 -s 1 -C v.img 270000"
                                                                       : "-C v.img 32768";
    Sh(std::string("rm -f v.img && mkfs.fat ") + c.mkfs + " " + size + " >/dev/null 2>&1");
    if (c.patch != nullptr) Patch("v.img", c.boot_label, c.patch);
    EXPECT_EQ(Read("v.img"), c.want);
  }
}

// A volume label entry that is not the first entry: a deleted label and a
// long-name part come first; a later file entry is not read as one.
TEST_F(VolumeTest, FatRootDirectoryEntries) {
  Sh("mkfs.fat -F 12 -C v.img 1024 >/dev/null 2>&1");
  // FAT12 from mkfs.fat here: 512-byte sectors, 1 reserved, 2 FATs of 1
  // sector... read the layout from the boot sector rather than assume it.
  std::string boot = testing::ReadText(Path("v.img")).substr(0, 512);
  auto u16 = [&](std::size_t at) {
    return static_cast<unsigned char>(boot[at]) | static_cast<unsigned char>(boot[at + 1]) << 8;
  };
  const std::size_t root = (u16(14) + boot[16] * u16(22)) * u16(11);
  std::string deleted = "\xE5" "IDATA     " "\x08" + std::string(20, '\0');
  std::string long_name = "A" + std::string(10, 'x') + "\x0F" + std::string(20, '\0');
  std::string label = "cidata     \x08" + std::string(20, '\0');
  std::string file = "USER-DAT   \x20" + std::string(20, '\0');
  Patch("v.img", root, deleted + long_name + label);
  EXPECT_EQ(Read("v.img"), (Volume{FileSystem::kVfat, "cidata"}));
  Patch("v.img", root, deleted + long_name + file + std::string(32, '\0') + label);
  EXPECT_EQ(Read("v.img"), (Volume{FileSystem::kVfat, ""})) << "read past the end";
}

TEST_F(VolumeTest, Iso9660Labels) {
  Sh("mkdir -p d && echo x > d/f && "
     "genisoimage -quiet -o lower.iso -V cidata -J -r d && "
     "genisoimage -quiet -o upper.iso -V CIDATA -J -r d && "
     "genisoimage -quiet -o mixed.iso -V CiData d && "
     "genisoimage -quiet -o none.iso d && "
     "xorriso -as mkisofs -quiet -o xorriso.iso -V cidata d 2>/dev/null");
  // A boot record (type 0) ahead of the primary descriptor, the identifier
  // padded with NULs; descriptors that end before a primary one.
  auto descriptor = [](char type, std::string_view id) {
    std::string d(2048, '\0');
    d[0] = type;
    d.replace(1, 6, "CD001\x01");
    d.replace(40, id.size(), id);
    return d;
  };
  WriteText(Path("boot-record.iso"), std::string(32768, '\0') + descriptor('\0', "") +
                                         descriptor('\x01', "cidata") + descriptor('\xff', ""));
  WriteText(Path("terminated.iso"), std::string(32768, '\0') + descriptor('\xff', "") +
                                        descriptor('\x01', "cidata"));
  WriteText(Path("cut.iso"), std::string(32768, '\0') + descriptor('\0', ""));
  const struct {
    const char* name;
    Volume want;
  } cases[] = {
      {"lower.iso", {FileSystem::kIso9660, "cidata"}},
      {"upper.iso", {FileSystem::kIso9660, "CIDATA"}},
      {"mixed.iso", {FileSystem::kIso9660, "CiData"}},
      {"xorriso.iso", {FileSystem::kIso9660, "cidata"}},
      {"none.iso", {FileSystem::kIso9660, "CDROM"}},  // genisoimage's default
      {"boot-record.iso", {FileSystem::kIso9660, "cidata"}},
      {"terminated.iso", {}},
      {"cut.iso", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(c.name), c.want);
  }
}

// What is neither: other file systems, a partition table, boot sectors
// whose parameters the kernel's FAT driver refuses, noise, too little.
TEST_F(VolumeTest, Garbage) {
  Sh("truncate -s 4M ext4.img && mkfs.ext4 -q -L cidata ext4.img && "
     "truncate -s 1M swap.img && mkswap -L cidata swap.img >/dev/null 2>&1 && "
     "head -c 1048576 /dev/urandom > noise.img && truncate -s 1M zeros.img && : > empty.img");
  auto boot_sector = [&](const std::string& name, std::string bpb) {
    std::string b(65536, '\0');
    b.replace(11, bpb.size(), bpb);
    b[22] = 1;  // sectors per FAT
    b[38] = '\x29';
    b.replace(43, 11, "cidata     ");
    b[510] = '\x55';
    b[511] = '\xaa';
    WriteText(Path(name), b);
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
  std::string mbr(1 << 20, '\0');
  mbr.replace(0, 3, "\xeb\x63\x90");
  mbr.replace(446, 16,
              std::string("\x00\x20\x21\x00\x83\x41\x01\x00\x00\x08\x00\x00\x00\x08\x00\x00", 16));
  mbr[510] = '\x55';
  mbr[511] = '\xaa';
  WriteText(Path("mbr.img"), mbr);
  const struct {
    std::string name;
    Volume want;
  } cases[] = {
      {boot_sector("bpb", good), {FileSystem::kVfat, "cidata"}},
      {"ext4.img", {}},
      {"swap.img", {}},
      {"mbr.img", {}},
      {"noise.img", {}},
      {"zeros.img", {}},
      {"empty.img", {}},
      {boot_sector("media-0", with(10, '\0')), {}},
      {boot_sector("sector-256", with(1, '\x01')), {}},
      {boot_sector("sector-8192", with(1, '\x20')), {}},
      {boot_sector("cluster-3", with(2, '\x03')), {}},
      {boot_sector("no-reserved", with(3, '\0')), {}},
      {boot_sector("no-fats", with(5, '\0')), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(c.name), c.want);
  }
}

}  // namespace

void PrintTo(const Volume& v, std::ostream* os) {
  *os << (v.Type == FileSystem::kUnknown ? "unknown" : TypeName(v.Type)) << " \"" << v.Label << "\"";
}

}  // namespace bootwright::drive
