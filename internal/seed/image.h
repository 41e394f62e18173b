// SPDX-License-Identifier: Apache-2.0
// Seeds as a pass would see them, from a directory, an ISO 9660 image or a
// FAT image, read without mounting and without root; and seed images made.
#pragma once

#include <string>
#include <vector>

#include "internal/platform/error.h"

namespace bootwright::seed {

using platform::Result;

enum class Kind { kDirectory, kISO9660, kFAT };

// An opened seed. For an image, the files a pass reads (user-data and
// network-config, when present) are copied into a temporary directory that
// goes away with the Seed.
class Seed {
 public:
  Seed() = default;
  Seed(Seed&& other) noexcept;
  Seed& operator=(Seed&& other) noexcept;
  Seed(const Seed&) = delete;
  Seed& operator=(const Seed&) = delete;
  ~Seed();

  // The path as given.
  std::string path;
  Kind kind = Kind::kDirectory;
  // The volume label of an image; empty for a directory.
  std::string label;
  // A directory holding the seed's files: the seed itself, or the copy.
  std::string dir;

 private:
  friend Result<Seed> OpenSeed(const std::string& path);
  std::string temp_;
};

// Opens a seed directory, or reads an ISO 9660 image with libarchive (Rock
// Ridge and Joliet names) or a FAT image with mtools.
Result<Seed> OpenSeed(const std::string& path);

// "directory", "ISO 9660 image", "FAT image".
const char* KindName(Kind kind);

// The volume label of an ISO 9660 image, as the system's label links see
// it: from the Joliet volume descriptor when there is one, else from the
// primary one, without the padding.
// fd is the image, open; path names it in errors.
Result<std::string> readISOLabel(int fd, const std::string& path);

// A file to put into the root directory of an image.
struct ImageFile {
  std::string name;  // in the image
  std::string path;  // where to read it
};

// Writes an ISO 9660 image with the volume id "cidata", Rock Ridge and
// Joliet names, through libarchive. The image replaces out only once it is
// complete.
Result<void> WriteISO(const std::string& out, const std::vector<ImageFile>& files);

// Writes a FAT image labelled "CIDATA" with mkfs.fat (dosfstools) and mcopy
// (mtools), replacing out only once it is complete.
Result<void> WriteFAT(const std::string& out, const std::vector<ImageFile>& files);

}  // namespace bootwright::seed
