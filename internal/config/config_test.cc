// SPDX-License-Identifier: Apache-2.0
#include "internal/config/config.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "internal/platform/testing.h"
#include "internal/yaml/yaml.h"

namespace bootwright::config {
namespace {

// Runs Load on small YAML files in a temporary directory and checks either the resulting Config or
// the error message. Tables cover defaults, validation messages and the administrator's rights;
// separate tests cover a missing file, read and parse failures, and links to a FIFO or a regular
// file. Read and parse errors must begin with a prefix for their step, while validation messages
// are compared whole.
class ConfigTest : public testing::TempDirTest {
 protected:
  // Takes the text alone and returns the path to load. It hides the base class's Write of two
  // arguments, hence the qualified call. The file name is the same each time, so a test has to
  // load one text before it writes the next.
  std::string Write(const std::string& text) {
    return TempDirTest::Write("bootwright.yaml", text);
  }
};

// Rows fill this by position, so the order of the fields matters. DefaultGroups and DefaultSudo
// are not in it; AdministratorRights checks those.
struct Want {
  const char* network;
  const char* network_script;
  const char* system;
  const char* system_script;
  const char* user;
  const char* user_script;
  const char* default_user;
};

// What a file that sets nothing gives.
constexpr Want kDefaults = {"systemd", "", "builtin", "", "builtin", "", "1000"};

void ExpectConfig(const Config& got, const Want& want) {
  EXPECT_EQ(got.Network.Backend, want.network);
  EXPECT_EQ(got.Network.CustomBackend, want.network_script);
  EXPECT_EQ(got.System.Backend, want.system);
  EXPECT_EQ(got.System.CustomBackend, want.system_script);
  EXPECT_EQ(got.User.Backend, want.user);
  EXPECT_EQ(got.User.CustomBackend, want.user_script);
  EXPECT_EQ(got.User.DefaultUser, want.default_user);
}

TEST_F(ConfigTest, LoadFillsDefaults) {
  // A kind given as '', as null or with no value at all ends up at its default. In the last row
  // the script "s" passes because a script is tested only for being non-empty, and default-user 0
  // is kept as the text "0" rather than replaced by the default.
  static const struct {
    const char* name;
    const char* text;
    Want want;
  } kCases[] = {
      {"empty file", "", kDefaults},
      {"only comments", "# nothing\n", kDefaults},
      {"empty sections", "network:\nsystem:\nuser:\n", kDefaults},
      {"network none only", "network:\n  backend: none\n",
       {"none", "", "builtin", "", "builtin", "", "1000"}},
      {"empty and null kinds", "network:\n  backend: ''\nsystem:\n  backend: null\nuser:\n  backend:\n",
       kDefaults},
      {"default user empty", "user:\n  default-user: \"\"\n", kDefaults},
      {"default user bare number", "user:\n  default-user: 1000\n", kDefaults},
      {"default user name", "user:\n  default-user: admin\n",
       {"systemd", "", "builtin", "", "builtin", "", "admin"}},
      {"builtin with ignored script", "system:\n  backend: builtin\n  custom-backend: /x\n",
       {"systemd", "", "builtin", "/x", "builtin", "", "1000"}},
      {"custom everywhere, unknown keys ignored",
       "network: {backend: custom, custom-backend: /n, extra: [1]}\n"
       "system: {backend: custom, custom-backend: s}\n"
       "user: {backend: custom, custom-backend: /u, default-user: 0}\nother: {a: b}\n",
       {"custom", "/n", "custom", "s", "custom", "/u", "0"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto got = Load(Write(c.text));
    ASSERT_TRUE(got.has_value()) << got.error().message();
    ExpectConfig(*got, c.want);
  }
}

TEST_F(ConfigTest, MissingFileIsTheDefaults) {
  // The directory is absent as well as the file, and that still counts as a missing file.
  auto got = Load(Path("missing/bootwright.yaml"));
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ExpectConfig(*got, kDefaults);
}

TEST_F(ConfigTest, ValidationMessagesInOrder) {
  // Kinds are case-sensitive, and each family has its own list: "builtin" is wrong for network,
  // "systemd" for user. The key custom_backend, with an underscore, is unknown and ignored, so its
  // script counts as not set. The rows with two bad sections show that the order of the checks
  // decides, not the order in the file: user comes first in the text, yet network is reported.
  static const struct {
    const char* text;
    const char* want;
  } kCases[] = {
      {"network: {backend: Systemd}\n", "network: invalid backend \"Systemd\""},
      {"network: {backend: builtin}\n", "network: invalid backend \"builtin\""},
      {"network: {backend: custom}\n",
       "network: custom-backend must be set when backend is custom"},
      {"system: {backend: BUILTIN}\n", "system: invalid backend \"BUILTIN\""},
      {"system: {backend: custom}\n",
       "system: custom-backend must be set when backend is custom"},
      {"user: {backend: systemd}\n", "user: invalid backend \"systemd\""},
      {"user: {backend: custom, custom_backend: /x}\n",
       "user: custom-backend must be set when backend is custom"},
      {"user: {backend: x}\nnetwork: {backend: y}\n", "network: invalid backend \"y\""},
      {"system: {backend: x}\nuser: {backend: y}\n", "system: invalid backend \"x\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto got = Load(Write(c.text));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.want);
  }
}

TEST_F(ConfigTest, ValidateDirectly) {
  Config c = Default();
  EXPECT_TRUE(c.Validate().has_value());
  // Load would put the default back before validating; called directly, Validate refuses the empty
  // kind.
  c.Network.Backend = "";
  ASSERT_FALSE(c.Validate().has_value());
  EXPECT_EQ(c.Validate().error().message(), "network: invalid backend \"\"");
}

TEST_F(ConfigTest, ReadAndParseFailures) {
  std::string path = Write("- a\n- b\n");
  auto list = Load(path);
  ASSERT_FALSE(list.has_value());
  EXPECT_TRUE(list.error().message().starts_with("parsing config " + path + ": "))
      << list.error().message();

  // A section has to be a mapping; a single word in its place is a parse error, not a short form
  // for the backend.
  auto section_word = Load(Write("network: systemd\n"));
  ASSERT_FALSE(section_word.has_value());
  EXPECT_TRUE(section_word.error().message().starts_with("parsing config "));

  // Only default-groups may be written as a list; default-user must be text.
  auto text_list = Load(Write("user:\n  default-user: [a]\n"));
  ASSERT_FALSE(text_list.has_value());
  EXPECT_TRUE(text_list.error().message().starts_with("parsing config "));

  // The directory exists, so this is not the missing file that gives defaults, and it fails in the
  // read step before any parsing.
  auto dir = Load(dir_);
  ASSERT_FALSE(dir.has_value());
  EXPECT_TRUE(dir.error().message().starts_with("reading config " + dir_ + ": "))
      << dir.error().message();
}

// The configuration file is followed through symbolic links, but only a
// regular file within the size limit is read (platform::ReadRegularFile,
// whose tests hold the cases): a FIFO at the path fails the pass at once
// instead of holding the boot.
TEST_F(ConfigTest, ReadsOnlyARegularFileBehindLinks) {
  namespace fs = std::filesystem;
  // Opening a FIFO for reading normally waits until a writer opens it, and none does here, so a
  // plain open in Load would hang.
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  fs::create_symlink(Path("fifo"), Path("to-fifo"));
  const std::string path = Path("to-fifo");
  // The result has two layers: the outer one tells whether Load returned within ten seconds, the
  // inner one is what Load returned. Both are tested before the error is read.
  auto got = testing::WithinSeconds(10, [&] { return Load(path); }, Path("fifo"));
  ASSERT_TRUE(got.has_value()) << "Load still waiting after 10 s";
  ASSERT_FALSE(got->has_value());
  // The message names the link that was asked for, not the FIFO it leads to.
  EXPECT_EQ(got->error().message(),
            "reading config " + path + ": read " + path + ": not a regular file");

  // The counterpart: a link to a regular file loads, so the refusal above is due to the target and
  // not to the link.
  fs::create_symlink(Write("user:\n  default-user: admin\n"), Path("to-real"));
  auto linked = Load(Path("to-real"));
  ASSERT_TRUE(linked.has_value()) << linked.error().message();
  EXPECT_EQ(linked->User.DefaultUser, "admin");
}

}  // namespace
}  // namespace bootwright::config

namespace bootwright::config {
namespace {

// The administrator's rights: defaults, a comma-separated text or a list of
// groups, a rule; a rule of more than one line is refused.
TEST_F(ConfigTest, AdministratorRights) {
  // A non-empty error means that Load must fail, and groups and sudo are then not looked at. Text
  // for default-groups is kept as written, with its space ("sudo, adm"), while a list is joined
  // with bare commas ("sudo,adm"). In the two-line rule the file holds a backslash and an n inside
  // double quotes; YAML turns them into a line feed, and the message shows it escaped again.
  static const struct {
    const char* name;
    const char* text;
    const char* groups;
    const char* sudo;
    const char* error;
  } kCases[] = {
      {"defaults", "", "sudo", "auto", ""},
      {"text and rule", "user:\n  default-groups: sudo, adm\n  default-sudo: ALL=(ALL) ALL\n",
       "sudo, adm", "ALL=(ALL) ALL", ""},
      {"a list, none", "user:\n  default-groups: [sudo, adm]\n  default-sudo: none\n", "sudo,adm",
       "none", ""},
      {"empty: no groups, no rule", "user:\n  default-groups: \"\"\n  default-sudo: \"\"\n", "",
       "", ""},
      {"a rule of two lines", "user:\n  default-sudo: \"ALL=(ALL) ALL\\nALL ALL=(ALL) ALL\"\n", "",
       "",
       "user: default-sudo \"ALL=(ALL) ALL\\nALL ALL=(ALL) ALL\" holds a line feed or another "
       "control character; a rule is one line"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto got = Load(Write(c.text));
    if (*c.error != '\0') {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.error);
      // A failed Load has no Config to compare, so the row ends here.
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->User.DefaultGroups, c.groups);
    EXPECT_EQ(got->User.DefaultSudo, c.sudo);
  }
}

}  // namespace
}  // namespace bootwright::config
