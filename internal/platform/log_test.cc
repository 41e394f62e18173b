// SPDX-License-Identifier: Apache-2.0
#include "internal/platform/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>

#include <gtest/gtest.h>

#include "internal/platform/log_internal.h"
#include "internal/platform/read.h"

namespace bootwright::platform {
namespace {

// Checks the logger's time prefix and what it writes to standard error. The fixture saves TZ
// before each test and restores it afterwards, because the zone belongs to the whole process and
// the first test changes it. The second test points standard error at a file around each LogLine
// call, then reads the file back.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    // Copied, since a later setenv may invalidate the text getenv points to.
    if (had_tz_) old_tz_ = tz;
  }
  void TearDown() override {
    if (had_tz_) {
      ::setenv("TZ", old_tz_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  bool had_tz_ = false;
  std::string old_tz_;
};

TEST_F(LogTest, PrefixIsLocalDateAndTime) {
  static const struct {
    // The sign in such a zone text is the reverse of the usual one: "XXX+10" lies ten hours behind
    // UTC, so 22:13:20 becomes 12:13:20.
    const char* tz;
    std::time_t t;
    std::string_view want;
  } kCases[] = {
      {"UTC0", 0, "1970/01/01 00:00:00 "},
      {"UTC0", 1700000000, "2023/11/14 22:13:20 "},
      {"XXX-2", 1700000000, "2023/11/15 00:13:20 "},  // two hours east
      {"XXX+10", 1700000000, "2023/11/14 12:13:20 "},
      {"UTC0", -62135596800, "0001/01/01 00:00:00 "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.tz) + " " + std::to_string(c.t));
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    // localtime_r need not read TZ by itself, so tzset has to run first.
    EXPECT_EQ(LogPrefix(c.t), c.want);
  }
}

TEST_F(LogTest, LineGoesToStandardErrorWithOneLineFeed) {
  std::string path = ::testing::TempDir() + "log_test.stderr";
  static const struct {
    std::string_view message;
    std::string_view want_tail;
  } kCases[] = {
      {"no cloud-init data source found", "no cloud-init data source found\n"},
      {"already ended\n", "already ended\n"},
      {"", "\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.message);
    // O_TRUNC empties the file, so each case reads back only its own line.
    int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    // Keeps the real standard error reachable, to be put back before the checks print anything.
    int saved = ::dup(STDERR_FILENO);
    ASSERT_GE(saved, 0);
    ::dup2(file, STDERR_FILENO);
    LogLine(c.message);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(file);
    std::string got = ReadFile(path).value();
    // "[^]*" also matches line feeds, which "." would not.
    EXPECT_TRUE(std::regex_match(
        got, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d [^]*)")))
        << got;
    // The prefix has 20 characters: ten for the date, eight for the time and two spaces. On a
    // shorter text substr(20) would throw.
    ASSERT_GE(got.size(), 20u);
    EXPECT_EQ(got.substr(20), c.want_tail);
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace bootwright::platform
