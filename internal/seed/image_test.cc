// SPDX-License-Identifier: Apache-2.0
#include "internal/seed/image.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "internal/platform/files.h"
#include "internal/platform/testing.h"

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

TEST_F(ImageTest, FailedWriteLeavesNothing) {
  const std::string image = Path("seed.iso");
  auto written = WriteISO(image, {{"user-data", Path("missing.yaml")}});
  ASSERT_FALSE(written);
  EXPECT_FALSE(platform::Exists(image));
  EXPECT_FALSE(platform::Exists(image + ".partial"));
}

}  // namespace
}  // namespace bootwright::seed
