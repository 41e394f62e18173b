// SPDX-License-Identifier: Apache-2.0
// What a block device holds, read from its first sectors: the file system
// a seed can have (ISO 9660 or FAT) and the volume's label.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bootwright::drive {

enum class FileSystem { kUnknown, kIso9660, kVfat };

// The kernel's name of the type ("iso9660", "vfat"); empty for kUnknown.
std::string_view TypeName(FileSystem type);

struct Volume {
  FileSystem Type = FileSystem::kUnknown;
  // As stored, without the padding (trailing spaces, and NULs for ISO
  // 9660); empty when the volume has none.
  std::string Label{};
  bool operator==(const Volume&) const = default;
};

// Reads the volume at fd (a device or an image), whose file system starts
// at byte offset start (the last session of a multi-session disc):
// - ISO 9660: the primary volume descriptor's volume identifier, the first
//   of the descriptors from sector 16 on;
// - FAT12, FAT16, FAT32, as a boot sector the kernel's FAT driver accepts
//   announces it: the root directory's volume-label entry, else the boot
//   sector's label, where "NO NAME" stands for none.
// Reads at most a few hundred KiB; what cannot be read, or holds neither,
// is kUnknown.
Volume ReadVolume(int fd, std::uint64_t start = 0);

}  // namespace bootwright::drive
