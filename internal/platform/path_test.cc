// SPDX-License-Identifier: Apache-2.0
#include "internal/platform/path.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace bootwright::platform {
namespace {

// Runs tables of literal paths through the four text functions and compares the exact strings,
// without creating any file. JoinPath and DirName are expected to clean their result, SplitPath to
// cut the text as written, so similar inputs have different answers in the tables.
TEST(PathTest, JoinPathDirNameAndSplitPath) {
  static const struct {
    std::string_view a, b, join;
  } kJoin[] = {
      {"", "", ""},
      {"a", "", "a"},
      {"", "b", "b"},
      {"/etc/systemd/network", "70-x.link", "/etc/systemd/network/70-x.link"},
      {"a/", "/b/", "a/b"},
      {"a//b/./c", "../d", "a/b/d"},
      {"/", "..", "/"},
      {"..", "../a", "../../a"},
      {"a", "..", "."},
      {"a/..", "..", ".."},
      {"/home/u", "../v", "/home/v"},
      {"/home/u", ".ssh/authorized_keys", "/home/u/.ssh/authorized_keys"},
  };
  // "a/.." with ".." is cleaned as "a/../..": the first ".." removes a, the second has nothing
  // left to remove and stays, giving "..".
  for (const auto& c : kJoin) {
    SCOPED_TRACE(std::string(c.a) + " + " + std::string(c.b));
    EXPECT_EQ(JoinPath(c.a, c.b), c.join);
  }
  static const struct {
    std::string_view path, dir;
  } kDir[] = {
      {"", "."},        {"a", "."},          {"/", "/"},
      {"/a", "/"},      {"a/b/", "a/b"},     {"/var/lib/x.yaml", "/var/lib"},
      {"a//b", "a"},    {"./a/../b/c", "b"}, {"//x", "/"},
  };
  // "./a/../b/c" is first cut to "./a/../b" and then cleaned to "b".
  for (const auto& c : kDir) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(DirName(c.path), c.dir);
  }
  // Cut at the last "/" as written; what the directory part is when there
  // is none or it is the root.
  static const struct {
    std::string_view path, dir, name;
  } kSplit[] = {
      {"", ".", ""},           {"hosts", ".", "hosts"},     {"/hosts", "/", "hosts"},
      {"/", "/", ""},          {"/etc/hosts", "/etc", "hosts"},
      {"a/b/", "a/b", ""},     {"a//b", "a/", "b"},         {"a/../b", "a/..", "b"},
      {"//x", "/", "x"},
  };
  // Just one slash is taken at the cut, so "a//b" keeps "a/" as its directory.
  for (const auto& c : kSplit) {
    SCOPED_TRACE(c.path);
    const PathSplit got = SplitPath(c.path);
    EXPECT_EQ(got.dir, c.dir);
    EXPECT_EQ(got.name, c.name);
  }
  static const struct {
    std::string_view path, trimmed;
  } kTrim[] = {{"", ""}, {"/", "/"}, {"//", "/"}, {"a/b//", "a/b"}, {"a", "a"}};
  // "//" stops at one character, which keeps the root from becoming empty.
  for (const auto& c : kTrim) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(WithoutTrailingSlashes(c.path), c.trimmed);
  }
}

}  // namespace
}  // namespace bootwright::platform
