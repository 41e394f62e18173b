// SPDX-License-Identifier: Apache-2.0
// ReadVolume: the first sectors of any block device are outside input. Any
// bytes give a volume without a crash, reading no more than the device
// holds, with a label no longer than its field (32 bytes for ISO 9660, 11
// for FAT) and none when no file system was recognised.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz.h"
#include "internal/drive/volume.h"

namespace drive = bootwright::drive;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int fd = ::memfd_create("volume", MFD_CLOEXEC);
  if (fd < 0 || ::ftruncate(fd, 0) != 0) return 0;
  if (size > 0 && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  const drive::Volume v = drive::ReadVolume(fd);
  const std::size_t most = v.Type == drive::FileSystem::kIso9660 ? 32 : 11;
  FUZZ_CHECK(v.Label.size() <= most, v.Label);
  FUZZ_CHECK(v.Type != drive::FileSystem::kUnknown || v.Label.empty(), v.Label);
  return 0;
}
