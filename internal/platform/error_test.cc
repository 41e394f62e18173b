// SPDX-License-Identifier: Apache-2.0
#include "internal/platform/error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace bootwright::platform {
namespace {

// Checks that an error keeps its identity, errno and line while layers of context are added, and
// that TRY hands it on as it is. The helpers form a short call path for TRY: Leaf wraps the shared
// sentinel or yields 7, Twice doubles that value and Void drops it.
const Error kSentinel("no cloud-init data source found");

Result<int> Leaf(bool fail) {
  // The empty prefix leaves the sentinel's text in front, so just the suffix is added.
  if (fail) return Fail(Error::Wrap("", kSentinel, " (looked for [x])"));
  return 7;
}

Result<int> Twice(bool fail) {
  int v = TRY(Leaf(fail));
  return v * 2;
}

Result<void> Void(bool fail) {
  // A Result<int> can fail out of a function returning Result<void>, as TRY passes on just the
  // Error.
  TRY(Leaf(fail));
  return {};
}

TEST(ErrorTest, WrapBuildsTheWholeChainAndKeepsTheCause) {
  Error inner("exit status 1", 0);
  Error mid = Error::Wrap("hostname: ", inner, ": no permission\n");
  Error outer = Error::Wrap("system backend: setting fqdn: ", mid);
  EXPECT_EQ(outer.message(),
            "system backend: setting fqdn: hostname: exit status 1: no permission\n");
  EXPECT_TRUE(outer.Is(inner));
  EXPECT_TRUE(outer.Is(mid));
  // The chain runs from wrapper to cause, so the inner error does not know the outer one.
  EXPECT_FALSE(mid.Is(outer));
  // Identity, not text, decides.
  EXPECT_FALSE(outer.Is(Error("exit status 1")));
}

TEST(ErrorTest, TryPropagatesUnchanged) {
  ASSERT_TRUE(Twice(false).has_value());
  EXPECT_EQ(*Twice(false), 14);
  auto r = Twice(true);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(kSentinel));
  EXPECT_EQ(r.error().message(), "no cloud-init data source found (looked for [x])");
  EXPECT_TRUE(Void(false).has_value());
  EXPECT_FALSE(Void(true).has_value());
}

TEST(ErrorTest, ErrnoSurvivesWrapping) {
  Error e = Error::FromErrno("open", "/x/y", ENOENT);
  EXPECT_EQ(e.message(), "open /x/y: No such file or directory");
  Error w = Error::Wrap("reading state /x/y: ", e);
  EXPECT_TRUE(w.IsNotExist());
  EXPECT_EQ(w.sys_errno(), ENOENT);
  // A file used as a directory, or a directory read as a file, leaves an errno that is not ENOENT.
  EXPECT_FALSE(Error::FromErrno("open", "/f/g", ENOTDIR).IsNotExist());
  EXPECT_FALSE(Error::FromErrno("read", "/d", EISDIR).IsNotExist());
  EXPECT_FALSE(Error("plain").IsNotExist());
}

// The line of an error about a text is data that wrapping keeps, together
// with the problem as it was stated before any place was put in front.
TEST(ErrorTest, LineSurvivesWrapping) {
  Error at = Error::AtLine(3, "cannot decode a sequence into text");
  Error w = Error::Wrap("parsing user-data: ",
                        Error::Wrap("yaml: line 3: ", at));
  EXPECT_EQ(w.message(), "parsing user-data: yaml: line 3: cannot decode a sequence into text");
  std::string problem;
  // Two wraps lie between w and the line; the problem comes from the innermost node, without
  // either prefix.
  EXPECT_EQ(w.line(&problem), 3);
  EXPECT_EQ(problem, "cannot decode a sequence into text");
  EXPECT_EQ(w.line(), 3);
  // Text that reads like a place is not one.
  problem = "unchanged";
  EXPECT_EQ(Error("yaml: line 9: x").line(&problem), 0);
  EXPECT_EQ(problem, "unchanged");
  // An errno in the chain is not taken for a line number: the two are separate fields.
  EXPECT_EQ(Error::Wrap("a: ", Error::FromErrno("open", "/x", ENOENT)).line(), 0);
}

}  // namespace
}  // namespace bootwright::platform
