// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/kind.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

namespace bootwright::backend {
namespace {

using Factory = int (*)();

// The lambdas capture nothing, so they convert to the plain function pointer Factory; each returns
// a different number, so calling the picked one tells which row matched.
const Kind<Factory> kKinds[] = {
    {"builtin", [] { return 1; }},
    {"none", [] { return 2; }},
    {"custom", [] { return 3; }},
};

TEST(PickKindTest, TheRowNamedExactly) {
  // Only the first element spells out std::pair: the list's element type is deduced from it, and
  // the bare braces after it convert to that type.
  for (auto [kind, want] : {std::pair{"builtin", 1}, {"none", 2}, {"custom", 3}}) {
    auto make = PickKind("fam", kKinds, kind);
    ASSERT_TRUE(make.has_value()) << make.error().message();
    EXPECT_EQ((*make)(), want) << kind;
  }
}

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
    // Stops the test here on a value, since the next line reads the error.
    ASSERT_FALSE(make.has_value());
    EXPECT_EQ(make.error().message(), c.error);
  }
}

// A family whose backends tell what they were built from.
struct Base {
  // NewBackend hands out a std::unique_ptr<Base>, so deleting an Own or Custom goes through this
  // destructor.
  virtual ~Base() = default;
  virtual std::string Built() const = 0;
};
struct Own final : Base {
  Own(const std::string& user, int n) : built("own " + user + " " + std::to_string(n)) {}
  std::string Built() const override { return built; }
  std::string built;
};
// Has no constructor taking arguments, so NewBackend compiles only while it builds this kind from
// nothing.
struct None final : Base {
  std::string Built() const override { return "none"; }
};
struct Custom final : Base {
  explicit Custom(const std::string& script) : built("custom " + script) {}
  std::string Built() const override { return built; }
  std::string built;
};

TEST(NewBackendTest, EachKindGetsOnlyItsOwnArguments) {
  for (auto [kind, want] :
       {std::pair{"mine", "own u 7"}, {"none", "none"}, {"custom", "custom /s"}}) {
    auto got = NewBackend<Base, Own, None, Custom>("fam", "mine", kind, "/s",
                                                   std::string("u"), 7);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ((*got)->Built(), want) << kind;
  }
  // The family's own kind is called "mine" in this call, so "builtin" matches none of the three
  // rows.
  auto got = NewBackend<Base, Own, None, Custom>("fam", "mine", "builtin", "/s",
                                                 std::string("u"), 7);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "fam: unknown backend \"builtin\"");
}

}  // namespace
}  // namespace bootwright::backend
