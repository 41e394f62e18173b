// SPDX-License-Identifier: Apache-2.0
#include "internal/drive/volume.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

namespace bootwright::drive {

namespace {

// pread of exactly size bytes at offset, repeated while a signal interrupts
// it or the device gives fewer; nullopt when it cannot give them all.
std::optional<std::string> readAt(int fd, std::uint64_t offset, std::size_t size) {
  std::string buf(size, '\0');
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::pread(fd, buf.data() + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  return buf;
}

unsigned u8(std::string_view b, std::size_t at) { return static_cast<unsigned char>(b[at]); }
unsigned u16(std::string_view b, std::size_t at) { return u8(b, at) | u8(b, at + 1) << 8; }
std::uint32_t u32(std::string_view b, std::size_t at) {
  return u16(b, at) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16;
}

std::string trimmed(std::string_view s, std::string_view padding) {
  std::size_t end = s.find_last_not_of(padding);
  return std::string(end == std::string_view::npos ? std::string_view() : s.substr(0, end + 1));
}

constexpr std::size_t kIsoSector = 2048;
// Sector 16 holds the first volume descriptor; the set ends with a
// terminator (type 255). A primary descriptor further in than this is not
// looked for.
constexpr std::size_t kIsoDescriptors = 8;

std::optional<Volume> readIso9660(int fd, std::uint64_t start) {
  for (std::size_t i = 0; i < kIsoDescriptors; ++i) {
    auto sector = readAt(fd, start + (16 + i) * kIsoSector, kIsoSector);
    if (!sector) return std::nullopt;
    std::string_view d = *sector;
    if (d.substr(1, 5) != "CD001") return std::nullopt;
    const unsigned type = u8(d, 0);
    if (type == 255) return std::nullopt;
    // The volume identifier: 32 bytes from byte 40, padded with spaces.
    if (type == 1) {
      return Volume{FileSystem::kIso9660, trimmed(d.substr(40, 32), std::string_view(" \0", 2))};
    }
  }
  return std::nullopt;
}

constexpr std::string_view kNoName = "NO NAME";
// The most of a root directory read for its label, which the tools that
// make a FAT volume put in its first entry.
constexpr std::size_t kRootDirMax = 256 * 1024;

// The volume-label entry among the 32-byte entries of dir: attribute
// "volume label" without "directory", not a long-name part, not deleted.
// nullopt when the entries end before one.
std::optional<std::string> labelEntry(std::string_view dir, bool* ended) {
  for (std::size_t at = 0; at + 32 <= dir.size(); at += 32) {
    std::string_view e = dir.substr(at, 32);
    const unsigned first = u8(e, 0);
    if (first == 0) {
      *ended = true;
      return std::nullopt;
    }
    const unsigned attr = u8(e, 11);
    if (first == 0xE5 || (attr & 0x3F) == 0x0F) continue;
    if ((attr & 0x18) != 0x08) continue;
    std::string name(e.substr(0, 11));
    if (first == 0x05) name[0] = '\xE5';  // a name that starts with byte 0xE5
    return trimmed(name, " ");
  }
  return std::nullopt;
}

std::optional<Volume> readFat(int fd, std::uint64_t start) {
  auto boot_sector = readAt(fd, start, 512);
  if (!boot_sector) return std::nullopt;
  std::string_view b = *boot_sector;
  // The parameters as the kernel's FAT driver requires them before it
  // mounts: a sector of 512 to 4096 bytes (a power of two), clusters of a
  // power of two sectors, reserved sectors, FATs, and a media byte of 0xF0
  // or 0xF8 and above.
  const unsigned bytes = u16(b, 11), cluster = u8(b, 13), reserved = u16(b, 14),
                 fats = u8(b, 16), media = u8(b, 21);
  auto power_of_two = [](unsigned v) { return v != 0 && (v & (v - 1)) == 0; };
  if (!power_of_two(bytes) || bytes < 512 || bytes > 4096 || !power_of_two(cluster) ||
      reserved == 0 || fats == 0 || (media != 0xF0 && media < 0xF8)) {
    return std::nullopt;
  }
  const unsigned root_entries = u16(b, 17);
  const std::uint32_t fat_size16 = u16(b, 22);
  // FAT32 keeps the size of a FAT, and the extended parameters, further in.
  const bool fat32 = fat_size16 == 0;
  const std::uint32_t fat_size = fat32 ? u32(b, 36) : fat_size16;
  // The extended boot signature (0x29) says the label field is there.
  const std::size_t signature = fat32 ? 66 : 38;
  std::string boot_label;
  if (u8(b, signature) == 0x29) boot_label = trimmed(b.substr(signature + 5, 11), " ");
  if (boot_label == kNoName) boot_label.clear();

  const std::uint64_t sector = bytes;
  const std::uint64_t fat_start = start + reserved * sector;
  const std::uint64_t root_start = fat_start + std::uint64_t{fats} * fat_size * sector;
  std::optional<std::string> dir_label;
  bool ended = false;
  if (!fat32) {
    const std::size_t size = std::min<std::size_t>(std::size_t{root_entries} * 32, kRootDirMax);
    if (auto dir = readAt(fd, root_start, size)) dir_label = labelEntry(*dir, &ended);
  } else {
    // The root directory is a chain of clusters from the one the boot
    // sector names, data clusters counted from 2.
    const std::uint64_t cluster_bytes = cluster * sector;
    std::uint32_t c = u32(b, 44) & 0x0FFFFFFF;
    std::size_t read = 0;
    while (c >= 2 && c < 0x0FFFFFF7 && read + cluster_bytes <= kRootDirMax && !ended) {
      auto dir = readAt(fd, root_start + (c - 2) * cluster_bytes, cluster_bytes);
      if (!dir) break;
      read += cluster_bytes;
      dir_label = labelEntry(*dir, &ended);
      if (dir_label) break;
      auto next = readAt(fd, fat_start + std::uint64_t{c} * 4, 4);
      if (!next) break;
      c = u32(*next, 0) & 0x0FFFFFFF;
    }
  }
  // The root directory's entry is what the system that last labelled the
  // volume wrote; the boot sector's copy is not always kept up to date.
  if (dir_label && *dir_label != kNoName) return Volume{FileSystem::kVfat, *dir_label};
  return Volume{FileSystem::kVfat, boot_label};
}

}  // namespace

std::string_view TypeName(FileSystem type) {
  switch (type) {
    case FileSystem::kIso9660: return "iso9660";
    case FileSystem::kVfat: return "vfat";
    case FileSystem::kUnknown: break;
  }
  return {};
}

Volume ReadVolume(int fd, std::uint64_t start) {
  if (auto v = readIso9660(fd, start)) return *v;
  if (auto v = readFat(fd, start)) return *v;
  return {};
}

}  // namespace bootwright::drive
