// SPDX-License-Identifier: Apache-2.0
// Seed images from anywhere: arbitrary bytes read as an ISO 9660 image or a
// FAT image by the code check runs (OpenSeed, then CheckSeed). Whatever the
// bytes, nothing crashes, the heap stays bounded, only the seed's two files
// are copied out (each at most one byte beyond the reading limit), nothing
// is written beside the image, the temporary copy is gone once the seed
// is, and no byte of the image reaches a line that check prints (the label,
// each finding, as bootwright-seed prints them) as anything but printable
// text.
//
// The first byte chooses the layout, so that small inputs reach both
// readers: even, an ISO 9660 image whose volume descriptors start with the
// rest (after the 32 KiB system area, all zeros); odd, a FAT image that is
// the rest. Either is padded with zeros to kMinImage, so that a seed need
// not carry the empty sectors at its end.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz.h"
#include "internal/platform/dirs.h"
#include "internal/platform/quote.h"
#include "internal/seed/check.h"
#include "internal/seed/image.h"
#include "internal/yaml/yaml.h"

namespace seed = bootwright::seed;
namespace platform = bootwright::platform;

namespace {

constexpr std::size_t kSystemArea = 16 * 2048;
constexpr std::size_t kMinImage = 64 * 1024;
// The reader's own state (libarchive's buffers, the findings) plus the
// copies of the files, which the image bounds.
constexpr std::size_t kHeapBase = 8 << 20;
constexpr std::size_t kHeapPerImageByte = 16;

// line as bootwright-seed prints it holds printable characters only: no
// control, nothing that is not UTF-8, no character that does not print.
void CheckShown(const std::string& line) {
  const std::string shown = platform::Printable(line);
  for (unsigned char c : shown) FUZZ_CHECK(c >= 0x20 && c != 0x7f, shown);
  FUZZ_CHECK(platform::QuoteIfUnprintable(shown) == shown, shown);
}

std::string Listing(const std::string& dir) {
  auto names = platform::ListDir(dir);
  if (!names) return "cannot list: " + names.error().message();
  std::string out;
  for (const std::string& n : *names) out += n + "\n";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  // The temporary copies go here, where the check below can see them.
  static const std::string tmp = [] {
    std::string t = bootwright::fuzz::FreshDir("tmp");
    setenv("TMPDIR", t.c_str(), 1);
    return t;
  }();
  const std::string dir = bootwright::fuzz::FreshDir("image");
  const std::string path = dir + "/seed.img";
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string image;
  if ((data[0] & 1) == 0) image.assign(kSystemArea, '\0');
  image.append(rest);
  if (image.size() < kMinImage) image.resize(kMinImage, '\0');
  bootwright::fuzz::WriteOrDie(path, image, 0600);

  std::size_t peak = 0;
  {
    bootwright::fuzz::HeapMeter meter;
    auto opened = seed::OpenSeed(path);
    if (opened) {
      FUZZ_CHECK(opened->kind != seed::Kind::kDirectory, "an image read as a directory");
      FUZZ_CHECK(opened->dir.starts_with(tmp + "/"), opened->dir);
      const std::string copied = Listing(opened->dir);
      FUZZ_CHECK(copied == "" || copied == "user-data\n" ||
                     copied == "network-config\n" ||
                     copied == "network-config\nuser-data\n",
                 copied);
      for (const char* name : {"user-data", "network-config"}) {
        struct stat st;
        const std::string file = opened->dir + "/" + name;
        if (::lstat(file.c_str(), &st) != 0) continue;
        FUZZ_CHECK(S_ISREG(st.st_mode), file + " is not a regular file");
        FUZZ_CHECK(static_cast<std::size_t>(st.st_size) <=
                       bootwright::yaml::kMaxFileBytes + 1,
                   file + ": " + std::to_string(st.st_size) + " bytes");
      }
      CheckShown("label " + platform::Quote(opened->label));
      for (const seed::Finding& f : seed::CheckSeed(*opened)) CheckShown(seed::Format(f));
    } else {
      CheckShown(opened.error().message());
    }
    peak = meter.Peak();
  }
  FUZZ_CHECK(peak <= kHeapBase + kHeapPerImageByte * image.size(),
             "heap peak " + std::to_string(peak) + " for an image of " +
                 std::to_string(image.size()) + " bytes");
  FUZZ_CHECK(Listing(tmp) == "", "left in TMPDIR:\n" + Listing(tmp));
  FUZZ_CHECK(Listing(dir) == "seed.img\n", "beside the image:\n" + Listing(dir));
  return 0;
}
