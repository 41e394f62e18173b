// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/script/kind.h"

#include <gtest/gtest.h>

namespace bootwright::backend {
namespace {

using Factory = int (*)();

// Each factory returns its own number, so calling the one PickKind gives back shows which row it
// came from.
const Kind<Factory> kKinds[] = {
    {"builtin", [] { return 1; }},
    {"none", [] { return 2; }},
    {"custom", [] { return 3; }},
};

TEST(PickKindTest, TheRowNamedExactly) {
  for (auto [kind, want] : {std::pair{"builtin", 1}, {"none", 2}, {"custom", 3}}) {
    auto make = PickKind("fam", kKinds, kind);
    ASSERT_TRUE(make.has_value()) << make.error().message();
    EXPECT_EQ((*make)(), want) << kind;
  }
}

// PickKind compares whole names, so a capital letter or one trailing blank is enough to miss
// builtin. The message quotes the kind, which keeps the blank visible and turns a line feed into
// an escape, so the error stays on one line.
TEST(PickKindTest, AnyOtherNameIsUnknown) {
  static const struct {
    const char* kind;
    const char* error;
  } kCases[] = {
      {"", "fam: unknown backend \"\""},
      {"Builtin", "fam: unknown backend \"Builtin\""},
      {"builtin ", "fam: unknown backend \"builtin \""},
      {"systemd", "fam: unknown backend \"systemd\""},
      {"a\nb", "fam: unknown backend \"a\\nb\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.kind);
    auto make = PickKind("fam", kKinds, c.kind);
    ASSERT_FALSE(make.has_value());
    EXPECT_EQ(make.error().message(), c.error);
  }
}

}  // namespace
}  // namespace bootwright::backend
