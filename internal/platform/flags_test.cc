// SPDX-License-Identifier: Apache-2.0
#include "internal/platform/flags.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace bootwright::platform {
namespace {

// Checks how FlagSet defines, parses and prints flags. CommandFlags builds one set of three flags
// over a Values struct, which most tests use to start from known defaults. The usage tests compare
// whole texts, while the parse test runs a table and compares status, error, targets and leftover
// arguments. The last test captures standard error around ParseMain.
constexpr char kStageUsage[] =
    "which part of a pass to run: \"boot\" (network, FQDN, user; no network "
    "needed), \"final\" (package upgrade only; needs a working network), or \"\" "
    "for both";

// Holds the flag targets. A set from CommandFlags points into one of these, so the Values must
// outlive every Parse on that set.
struct Values {
  std::string config, state, stage;
};

// The command's own flag set.
FlagSet CommandFlags(Values* v) {
  // Returned by value: the stored pointers aim at v and not into the set, so they stay valid when
  // the set is copied or moved.
  FlagSet flags("bootwright");
  flags.String("config", &v->config, "/etc/bootwright.yaml",
               "path to the bootwright config file");
  flags.String("state", &v->state, "/var/lib/bootwright/cloud-init-data.yaml",
               "path to the bootwright state file");
  flags.String("stage", &v->stage, "", kStageUsage);
  return flags;
}

TEST(FlagsTest, UsageOfTheCommand) {
  std::string_view stage_usage = kStageUsage;
  // Pins the length and the number of quotes, so a slip where the literal's pieces join shows up
  // here and not only as a layout difference.
  EXPECT_EQ(stage_usage.size(), 149u);
  EXPECT_EQ(std::count(stage_usage.begin(), stage_usage.end(), '"'), 6);

  Values v;
  // "stage" is defined last but comes between the others because Usage sorts by name. Its empty
  // default prints no "(default ...)" part, and the quotes in its usage stay unescaped, as only
  // defaults go through Quote.
  EXPECT_EQ(CommandFlags(&v).Usage(),
            "Usage of bootwright:\n"
            "  -config string\n"
            "    \tpath to the bootwright config file (default "
            "\"/etc/bootwright.yaml\")\n"
            "  -stage string\n"
            "    \twhich part of a pass to run: \"boot\" (network, FQDN, user; no "
            "network needed), \"final\" (package upgrade only; needs a working "
            "network), or \"\" for both\n"
            "  -state string\n"
            "    \tpath to the bootwright state file (default "
            "\"/var/lib/bootwright/cloud-init-data.yaml\")\n");
}

TEST(FlagsTest, UsageFollowsGoForOtherShapes) {
  std::string a, b, c;
  FlagSet flags("./prog");
  // The back-quoted word becomes the value name and loses its quotes, and the line feed in the
  // usage is followed by a fresh indent. The default reaches the target raw but is printed
  // escaped.
  flags.String("x", &a, "a\"b\\c\td", "read `file` first\nthen more");
  // Empty back quotes mean no value name: "  -n" is four characters, so a tab and the usage follow
  // on the same line, while "  -x file" is longer and breaks.
  flags.String("n", &b, "", "``bare");
  // An empty usage still gets its indented line, with nothing after the tab.
  flags.String("a", &c, "", "");
  EXPECT_EQ(a, "a\"b\\c\td");
  EXPECT_EQ(flags.Usage(),
            "Usage of ./prog:\n"
            "  -a string\n    \t\n"
            "  -n\tbare\n"
            "  -x file\n    \tread file first\n    \tthen more (default "
            "\"a\\\"b\\\\c\\td\")\n");

  // A program invoked with an empty first argument is still named, as "".
  std::string d;
  FlagSet unnamed("");
  unnamed.String("d", &d, "", "u");
  EXPECT_EQ(unnamed.Usage(), "Usage of :\n  -d string\n    \tu\n");
}

TEST(FlagsTest, Parse) {
  using S = FlagSet::Status;
  // These repeat the defaults in CommandFlags; a target that no argument reaches must still hold
  // them.
  const std::string kConfig = "/etc/bootwright.yaml";
  const std::string kState = "/var/lib/bootwright/cloud-init-data.yaml";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    S want_status;
    std::string want_error;
    Values want;
    // Shows which arguments were consumed: an undefined flag is consumed before its error is
    // reported, while one with bad syntax stays as the first leftover.
    std::vector<std::string> want_rest;
  };
  // Two cases to trace: in "-stage -config x" the second argument becomes the stage value, so "x"
  // is a plain word that ends parsing. In "-config /c -state" the error comes at the last flag,
  // and "/c" stays written because Parse undoes nothing.
  const Case cases[] = {
      {"no arguments keep the defaults", {}, S::kOk, "", {kConfig, kState, ""}, {}},
      {"one or two dashes, value after = or next",
       {"-config", "/c", "--state=/s", "--stage", "boot"}, S::kOk, "",
       {"/c", "/s", "boot"}, {}},
      {"last occurrence wins", {"-stage=boot", "-stage", "final"}, S::kOk, "",
       {kConfig, kState, "final"}, {}},
      {"empty values", {"-config=", "-state", "", "-stage="}, S::kOk, "",
       {"", "", ""}, {}},
      {"value keeps later equals signs", {"-stage=a=b"}, S::kOk, "",
       {kConfig, kState, "a=b"}, {}},
      {"next argument taken even when it looks like a flag",
       {"-stage", "-config", "x"}, S::kOk, "", {kConfig, kState, "-config"}, {"x"}},
      {"a plain word stops parsing", {"word", "-stage", "final"}, S::kOk, "",
       {kConfig, kState, ""}, {"word", "-stage", "final"}},
      {"a lone dash stops parsing", {"-", "-stage", "final"}, S::kOk, "",
       {kConfig, kState, ""}, {"-", "-stage", "final"}},
      {"double dash stops parsing and is consumed",
       {"-stage=boot", "--", "-stage", "final"}, S::kOk, "",
       {kConfig, kState, "boot"}, {"-stage", "final"}},
      {"help after a plain word is not help", {"x", "-h"}, S::kOk, "",
       {kConfig, kState, ""}, {"x", "-h"}},
      {"-h", {"-h"}, S::kHelp, "", {kConfig, kState, ""}, {}},
      {"-help after a flag", {"-stage", "boot", "-help", "x"}, S::kHelp, "",
       {kConfig, kState, "boot"}, {"x"}},
      {"--h=x", {"--h=x"}, S::kHelp, "", {kConfig, kState, ""}, {}},
      {"--help", {"--help"}, S::kHelp, "", {kConfig, kState, ""}, {}},
      {"undefined flag", {"-nope", "-h"}, S::kError,
       "flag provided but not defined: -nope", {kConfig, kState, ""}, {"-h"}},
      {"undefined flag with value", {"--Stage=boot"}, S::kError,
       "flag provided but not defined: -Stage", {kConfig, kState, ""}, {}},
      {"flag as last argument", {"-config", "/c", "-state"}, S::kError,
       "flag needs an argument: -state", {"/c", kState, ""}, {}},
      {"three dashes", {"---stage=boot"}, S::kError, "bad flag syntax: ---stage=boot",
       {kConfig, kState, ""}, {"---stage=boot"}},
      {"dash and equals", {"-=x"}, S::kError, "bad flag syntax: -=x",
       {kConfig, kState, ""}, {"-=x"}},
      {"two dashes and equals", {"--="}, S::kError, "bad flag syntax: --=",
       {kConfig, kState, ""}, {"--="}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Values v;
    // Each case needs fresh targets and a fresh set, or a value written by one case would show up
    // where the next expects a default.
    FlagSet flags = CommandFlags(&v);
    EXPECT_EQ(flags.Parse(c.args), c.want_status);
    EXPECT_EQ(flags.error(), c.want_error);
    EXPECT_EQ(v.config, c.want.config);
    EXPECT_EQ(v.state, c.want.state);
    EXPECT_EQ(v.stage, c.want.stage);
    EXPECT_EQ(flags.args(), c.want_rest);
  }
}

// What a program's main function does with its arguments: the status to end
// with and what it printed on standard error.
TEST(FlagsTest, ParseMain) {
  struct Case {
    std::vector<std::string> argv;
    // nullopt means that the program goes on; a number is the exit status.
    std::optional<int> status;
    std::string err;  // its start
    std::string stage;
  };
  // The case with an empty argv passes argc 0. The name in the expected usage comes from the set
  // built by CommandFlags, not from argv[0].
  const Case cases[] = {
      {{"bootwright", "-stage", "boot"}, std::nullopt, "", "boot"},
      {{"bootwright"}, std::nullopt, "", ""},
      {{}, std::nullopt, "", ""},
      {{"bootwright", "-h"}, 0, "Usage of bootwright:\n  -config string\n", ""},
      {{"bootwright", "-x"}, 2, "flag provided but not defined: -x\nUsage of bootwright:\n", ""},
  };
  for (const Case& c : cases) {
    Values v;
    FlagSet flags = CommandFlags(&v);
    std::vector<char*> argv;
    // ParseMain takes char** but only copies the strings, so the cast does not lead to a write
    // into the case data. The pointers stay valid because c.argv outlives the call. No closing
    // null pointer is needed, as only argc entries are read.
    for (const std::string& a : c.argv) argv.push_back(const_cast<char*>(a.c_str()));
    ::testing::internal::CaptureStderr();
    const std::optional<int> status = flags.ParseMain(static_cast<int>(argv.size()), argv.data());
    // Ends the capture, so it comes before the checks and their failure output is not swallowed.
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string what = c.argv.empty() ? "(no argv)" : c.argv.back();
    EXPECT_EQ(status, c.status) << what;
    EXPECT_TRUE(err.starts_with(c.err)) << what << ": " << err;
    // Any text starts with "", so the check above proves nothing for a case that expects silence.
    if (c.err.empty()) {
      EXPECT_EQ(err, "") << what;
    }
    EXPECT_EQ(v.stage, c.stage) << what;
  }
}

}  // namespace
}  // namespace bootwright::platform
