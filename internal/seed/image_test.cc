// SPDX-License-Identifier: Apache-2.0
#include "internal/seed/image.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "internal/platform/process.h"
#include "internal/platform/root.h"
#include "internal/platform/testing.h"
#include "internal/yaml/yaml.h"

namespace bootwright::seed {
namespace {

class ImageTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    user_data_ = Write("ud.yaml", "#cloud-config\nfqdn: a.example.org\n");
    network_config_ = Write("nc.yaml", "version: 1\nconfig: []\n");
  }
  std::string user_data_, network_config_;
};

// An image that make writes reads back with the same files and the label a
// pass looks for, and nothing is left beside it.
TEST_F(ImageTest, RoundTrip) {
  struct {
    const char* name;
    Result<void> (*write)(const std::string&, const std::vector<ImageFile>&);
    Kind kind;
    const char* label;
  } const cases[] = {
      {"iso", WriteISO, Kind::kISO9660, "cidata"},
      {"fat", WriteFAT, Kind::kFAT, "CIDATA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = Path(std::string("seed.") + c.name);
    testing::WriteText(image, "an older file in the way");
    auto written = c.write(image, {{"user-data", user_data_},
                                   {"network-config", network_config_}});
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_FALSE(platform::Exists(image + ".partial"));

    auto seed = OpenSeed(image);
    ASSERT_TRUE(seed) << seed.error().message();
    EXPECT_EQ(seed->kind, c.kind);
    EXPECT_EQ(seed->label, c.label);
    EXPECT_EQ(testing::ReadText(seed->dir + "/user-data"), testing::ReadText(user_data_));
    EXPECT_EQ(testing::ReadText(seed->dir + "/network-config"),
              testing::ReadText(network_config_));
    const std::string copy = seed->dir;
    seed = Result<Seed>(std::unexpected(platform::Error("gone")));
    EXPECT_FALSE(platform::Exists(copy)) << "the temporary copy outlived the seed";
  }
}

TEST_F(ImageTest, OnlyUserData) {
  const std::string image = Path("seed.iso");
  ASSERT_TRUE(WriteISO(image, {{"user-data", user_data_}}));
  auto seed = OpenSeed(image);
  ASSERT_TRUE(seed);
  EXPECT_TRUE(platform::Exists(seed->dir + "/user-data"));
  EXPECT_FALSE(platform::Exists(seed->dir + "/network-config"));
}

TEST_F(ImageTest, NotASeed) {
  const std::string text = Write("notes.txt", std::string(40000, 'x'));
  auto seed = OpenSeed(text);
  ASSERT_FALSE(seed);
  EXPECT_EQ(seed.error().message(),
            text + ": neither a directory, an ISO 9660 image nor a FAT image");
  auto missing = OpenSeed(Path("none"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().IsNotExist());
}

TEST_F(ImageTest, DirectoryIsItself) {
  auto seed = OpenSeed(dir_);
  ASSERT_TRUE(seed);
  EXPECT_EQ(seed->kind, Kind::kDirectory);
  EXPECT_EQ(seed->dir, dir_);
  EXPECT_EQ(seed->label, "");
}

// An image made by hand with Joliet names only (no Rock Ridge) holding a
// name the locale cannot spell: libarchive gives no path name for it. The
// seed's files are read all the same, and the copy goes with the seed.
TEST_F(ImageTest, JolietNameOutsideTheLocale) {
  const std::string tree = Path("tree"), tmp = Path("tmp");
  std::filesystem::create_directories(tree);
  std::filesystem::create_directories(tmp);
  testing::WriteText(tree + "/user-data", "#cloud-config\nfqdn: a.example.org\n");
  testing::WriteText(tree + "/r\xC3\xA9sum\xC3\xA9.txt", "notes\n");
  const std::string image = Path("joliet.iso");
  platform::Outcome made = platform::RunCommand(
      {.program = "genisoimage", .args = {"-quiet", "-J", "-V", "cidata", "-o", image, tree}});
  ASSERT_FALSE(made.error) << made.error->message() << made.output;

  testing::ScopedEnv tmpdir("TMPDIR", tmp);
  {
    auto seed = OpenSeed(image);
    ASSERT_TRUE(seed) << seed.error().message();
    EXPECT_EQ(seed->kind, Kind::kISO9660);
    EXPECT_EQ(testing::ReadText(seed->dir + "/user-data"),
              "#cloud-config\nfqdn: a.example.org\n");
    EXPECT_EQ(testing::DirNames(seed->dir), std::vector<std::string>{"user-data"});
  }
  EXPECT_EQ(testing::DirNames(tmp), std::vector<std::string>{});
}

TEST_F(ImageTest, FailedWriteLeavesNothing) {
  const std::string image = Path("seed.iso");
  auto written = WriteISO(image, {{"user-data", Path("missing.yaml")}});
  ASSERT_FALSE(written);
  EXPECT_FALSE(platform::Exists(image));
  EXPECT_FALSE(platform::Exists(image + ".partial"));
}

using Writer = Result<void> (*)(const std::string&, const std::vector<ImageFile>&);
constexpr struct {
  const char* name;
  Writer write;
} kWriters[] = {{"iso", WriteISO}, {"fat", WriteFAT}};

// Whatever stands beside the image is the user's: a directory named like a
// scratch file survives a write that succeeds and one that fails, and no
// file of the write's own is left.
TEST_F(ImageTest, WriteKeepsWhatItDidNotMake) {
  for (const auto& w : kWriters) {
    SCOPED_TRACE(w.name);
    testing::ScratchDir scratch;
    const std::string good = scratch.path() + "/seed.img";
    const std::string taken = scratch.path() + "/taken";  // a directory: no rename over it
    for (const std::string& out : {good, taken}) {
      std::filesystem::create_directories(out + ".partial");
      testing::WriteText(out + ".partial/keep", "mine");
    }
    std::filesystem::create_directories(taken + "/inside");

    auto written = w.write(good, {{"user-data", user_data_}});
    ASSERT_TRUE(written) << written.error().message();
    auto refused = w.write(taken, {{"user-data", user_data_}});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with("rename " + scratch.path() + "/.taken."))
        << refused.error().message();
    EXPECT_TRUE(refused.error().message().ends_with(" " + taken + ": Is a directory"))
        << refused.error().message();

    EXPECT_EQ(testing::DirNames(scratch.path()),
              (std::vector<std::string>{"seed.img", "seed.img.partial", "taken",
                                        "taken.partial"}));
    EXPECT_EQ(testing::ReadText(good + ".partial/keep"), "mine");
    EXPECT_EQ(testing::ReadText(taken + ".partial/keep"), "mine");
    EXPECT_TRUE(platform::Exists(taken + "/inside"));
  }
}

// An image that cannot be made where asked: the error names the image and
// gives the system's reason, and nothing is left.
TEST_F(ImageTest, WriteWhereItCannot) {
  const struct {
    std::string out, reason;
  } cases[] = {
      {Path("nowhere/seed.img"), "No such file or directory"},
      {Path("file/seed.img"), "Not a directory"},
      {Path("folder/"), "Is a directory"},
  };
  testing::WriteText(Path("file"), "");
  std::filesystem::create_directories(Path("folder"));
  for (const auto& w : kWriters) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(w.name) + " " + c.out);
      auto written = w.write(c.out, {{"user-data", user_data_}});
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().message(), "open " + c.out + ": " + c.reason);
    }
  }
  EXPECT_EQ(testing::DirNames(Path("folder")), std::vector<std::string>{});
}

// An image named with "@@", which mtools would read as an offset into the
// file before it ("x@@512.img" as x at 512 bytes), is written and read as
// itself; the file x beside it, an image too, stays as it was.
TEST_F(ImageTest, NamesWithTwoAts) {
  std::filesystem::create_directories(Path("d@@1"));
  ASSERT_TRUE(WriteFAT(Path("x"), {{"user-data", network_config_}}));
  std::filesystem::copy_file(Path("x"), Path("d"));
  const std::string x = testing::ReadText(Path("x"));
  for (const auto& w : kWriters) {
    for (const std::string& out : {Path("x@@512.img"), Path("d@@1/seed.img")}) {
      SCOPED_TRACE(std::string(w.name) + " " + out);
      auto written = w.write(out, {{"user-data", user_data_}});
      ASSERT_TRUE(written) << written.error().message();
      auto seed = OpenSeed(out);
      ASSERT_TRUE(seed) << seed.error().message();
      EXPECT_EQ(testing::ReadText(seed->dir + "/user-data"), testing::ReadText(user_data_));
      std::filesystem::remove(out);
    }
  }
  EXPECT_EQ(testing::ReadText(Path("x")), x);
  EXPECT_EQ(testing::ReadText(Path("d")), x);
  EXPECT_EQ(testing::DirNames(Path("d@@1")), std::vector<std::string>{});
}

// An image may have a name as long as the system allows (255 bytes): the
// scratch file beside it never has a longer one.
TEST_F(ImageTest, LongNames) {
  for (const auto& w : kWriters) {
    for (std::size_t length : {244, 255}) {
      SCOPED_TRACE(std::string(w.name) + " " + std::to_string(length));
      const std::string out = Path(std::string(length - 4, 'n') + ".img");
      auto written = w.write(out, {{"user-data", user_data_}});
      ASSERT_TRUE(written) << written.error().message();
      auto seed = OpenSeed(out);
      ASSERT_TRUE(seed) << seed.error().message();
      std::filesystem::remove(out);
    }
  }
  EXPECT_EQ(testing::DirNames(dir_), (std::vector<std::string>{"nc.yaml", "ud.yaml"}));
}

// A seed that is neither a directory nor a file that could hold an image (a
// FIFO, a character device) is refused at once, never waited on nor read
// without end.
TEST_F(ImageTest, SeedThatIsNoImage) {
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", Path("zero"));
  for (const char* name : {"fifo", "zero"}) {
    SCOPED_TRACE(name);
    const std::string path = Path(name);
    auto seed = testing::WithinSeconds(10, [&] { return OpenSeed(path); }, Path("fifo"));
    ASSERT_TRUE(seed.has_value()) << "still waiting after 10 s";
    ASSERT_FALSE(*seed);
    EXPECT_EQ(seed->error().message(),
              path + ": neither a directory, an ISO 9660 image nor a FAT image");
  }
}

// A FAT image as people make them by hand: names in any case, a directory
// called network-config (not a file; skipped, as on an ISO 9660 image), a
// name outside ASCII. Only the seed's files are copied.
TEST_F(ImageTest, FATNamesFromTheListing) {
  const std::string image = Path("hand.img");
  ASSERT_TRUE(WriteFAT(image, {{"USER-DATA", user_data_},
                               {"r\xC3\xA9sum\xC3\xA9.txt", network_config_}}));
  std::vector<std::string> env = platform::Environ();
  env.push_back("MTOOLS_SKIP_CHECK=1");
  platform::Outcome made = platform::RunCommand(
      {.program = "mmd", .args = {"-i", image, "::/network-config"}, .env = env});
  ASSERT_FALSE(made.error) << made.output;
  auto seed = OpenSeed(image);
  ASSERT_TRUE(seed) << seed.error().message();
  EXPECT_EQ(testing::DirNames(seed->dir), std::vector<std::string>{"user-data"});
  EXPECT_EQ(testing::ReadText(seed->dir + "/user-data"), testing::ReadText(user_data_));
}

// A FAT image that is no file system at all past its boot sector fails
// with mtools' own words, and the copy goes with it.
TEST_F(ImageTest, BrokenFAT) {
  std::string sector(512, '\0');
  sector.replace(54, 5, "FAT12");
  sector[510] = '\x55';
  sector[511] = '\xAA';
  const std::string image = Write("broken.img", sector);
  const std::string tmp = Path("tmp");
  std::filesystem::create_directories(tmp);
  testing::ScopedEnv tmpdir("TMPDIR", tmp);
  auto seed = OpenSeed(image);
  ASSERT_FALSE(seed);
  EXPECT_TRUE(seed.error().message().starts_with(image + ": ml"))
      << seed.error().message();
  EXPECT_EQ(testing::DirNames(tmp), std::vector<std::string>{});
}

// A file in an image larger than a seed file may be is copied out only one
// byte beyond the limit (exactly), which the reader then refuses, as on a
// mounted drive.
TEST_F(ImageTest, FileCappedAtTheReadingLimit) {
  const std::string big = Path("big");
  {
    std::ofstream out(big, std::ios::binary);
    const std::string chunk((1 << 20) + 7, '#');
    for (std::size_t i = 0; i < yaml::kMaxFileBytes / chunk.size() + 2; ++i) out << chunk;
  }
  // make refuses such a file; genisoimage does not.
  std::filesystem::create_directories(Path("tree"));
  std::filesystem::rename(big, Path("tree/user-data"));
  platform::Outcome made = platform::RunCommand(
      {.program = "genisoimage",
       .args = {"-quiet", "-R", "-J", "-V", "cidata", "-o", Path("big.iso"), Path("tree")}});
  ASSERT_FALSE(made.error) << made.output;
  ASSERT_TRUE(WriteFAT(Path("big.fat"), {{"user-data", Path("tree/user-data")}}));
  std::filesystem::remove_all(Path("tree"));
  for (const char* kind : {"iso", "fat"}) {
    SCOPED_TRACE(kind);
    const std::string image = Path(std::string("big.") + kind);
    auto seed = OpenSeed(image);
    ASSERT_TRUE(seed) << seed.error().message();
    EXPECT_EQ(std::filesystem::file_size(seed->dir + "/user-data"), yaml::kMaxFileBytes + 1);
    seed = Result<Seed>(std::unexpected(platform::Error("gone")));
    std::filesystem::remove(image);
  }
}

}  // namespace
}  // namespace bootwright::seed
