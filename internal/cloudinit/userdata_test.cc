// SPDX-License-Identifier: Apache-2.0
#include "internal/cloudinit/userdata.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "internal/cloudinit/network.h"
#include "internal/cloudinit/testdata.h"
#include "internal/cloudinit/userdata_internal.h"
#include "internal/platform/testing.h"

namespace bootwright::cloudinit {
namespace {


// Checks user-data in both directions: text is stripped of its header and parsed into a UserData,
// and a UserData is encoded to YAML and decoded again. The parsing tests run tables of rows, and
// SCOPED_TRACE puts the row's name into a failure. Error rows compare whole messages, so a change
// of wording or of line counting in the parser shows up here. The codec tests fix the emitted text
// byte for byte, including its place in the run state file, and the last test goes through real
// files in a temporary directory.
TEST(StripCloudConfigHeaderTest, OnlyAFirstLineHeaderGoes) {
  struct Case {
    const char* name;
    std::string_view text;
    std::string_view want;
  };
  // The match is on a prefix and is case-sensitive: "#cloud-configuration" loses its line too,
  // while "#Cloud-Config" and "# cloud-config" stay. A header on the second line stays because the
  // first line, here an empty one, is the one that decides.
  static const Case kCases[] = {
      {"header and body", "#cloud-config\nfqdn: a\n", "fqdn: a\n"},
      {"header alone", "#cloud-config", ""},
      {"header alone with line feed", "#cloud-config\n", ""},
      {"leading spaces and carriage return", "  #cloud-config\r\nuser: x\n",
       "user: x\n"},
      {"longer word", "#cloud-configuration\nuser: x", "user: x"},
      {"no header", "fqdn: a\n#cloud-config\n", "fqdn: a\n#cloud-config\n"},
      {"other case", "#Cloud-Config\nfqdn: a", "#Cloud-Config\nfqdn: a"},
      {"space after hash", "# cloud-config\nfqdn: a", "# cloud-config\nfqdn: a"},
      {"header on the second line", "\n#cloud-config\nfqdn: a",
       "\n#cloud-config\nfqdn: a"},
      {"empty", "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stripCloudConfigHeader(c.text), c.want);
  }
}

TEST(ParseUserDataTest, Records) {
  struct Case {
    const char* name;
    const char* text;
    UserData want;
  };
  // Fields a row leaves out must come back at their defaults, since whole records are compared.
  // Plain YAML values take the type of their field: yes becomes true for package_upgrade, while
  // the bare number 1000 becomes the text "1000" for user.
  static const Case kCases[] = {
      {"header only", "#cloud-config", {}},
      {"header only with line feed", "#cloud-config\n", {}},
      {"empty", "", {}},
      {"white space", " \n\t\r\n ", {}},
      {"comments", "#cloud-config\n# nothing here\n", {}},
      {"null document", "#cloud-config\n~\n", {}},
      {"every key",
       "#cloud-config\n"
       "fqdn: host.example.com\n"
       "package_upgrade: true\n"
       "password: $6$salt$hash\n"
       "ssh_authorized_keys:\n"
       "  - ssh-ed25519 AAAA one@host\n"
       "  - ssh-rsa BBBB two@host\n"
       "user: admin\n",
       {.FQDN = "host.example.com",
        .PackageUpgrade = true,
        .Password = "$6$salt$hash",
        .SSHAuthorizedKeys = {"ssh-ed25519 AAAA one@host",
                              "ssh-rsa BBBB two@host"},
        .User = "admin"}},
      {"no header", "fqdn: a.b.c\n", {.FQDN = "a.b.c"}},
      {"indented header with carriage return",
       "   #cloud-config\r\nuser: x\r\n", {.User = "x"}},
      {"yes and a bare number", "package_upgrade: yes\nuser: 1000\n",
       {.PackageUpgrade = true, .User = "1000"}},
      {"keys without values", "fqdn:\nuser: ~\nssh_authorized_keys:\n", {}},
      {"unknown keys at any depth",
       "snap:\n  - name: x\n    groups: [a]\nruncmd: [[ls]]\nfqdn: h\n",
       {.FQDN = "h"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto got = ParseUserData(c.text);
    // An ASSERT leaves the whole test, so the rows after a failing one do not run; it has to come
    // before *got, which needs a value.
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ParseUserDataTest, Errors) {
  struct Case {
    const char* name;
    const char* text;
    const char* message;
  };
  static const Case kCases[] = {
      {"a list (lines count from the top of the file)", "#cloud-config\n- fqdn: a\n",
       "parsing user-data: yaml: line 2: cannot decode a sequence into a "
       "mapping"},
      {"after blank lines", "#cloud-config\n\n  \n\nfqdn: x\nuser: [a]\n",
       "parsing user-data: yaml: line 6: cannot decode a sequence into text"},
      {"a scalar", "hello\n",
       "parsing user-data: yaml: line 1: cannot decode a scalar into a "
       "mapping"},
      {"not a boolean", "package_upgrade: maybe\n",
       "parsing user-data: yaml: line 1: cannot decode \"maybe\" into a "
       "boolean"},
      {"one key instead of a list", "user: x\nssh_authorized_keys: ssh-rsa A\n",
       "parsing user-data: yaml: line 2: cannot decode a scalar into a list"},
      {"a list instead of text", "fqdn: [a]\n",
       "parsing user-data: yaml: line 1: cannot decode a sequence into text"},
      {"broken YAML", "fqdn: [a\n",
       "parsing user-data: yaml: line 2: did not find expected ',' or ']'"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto got = ParseUserData(c.text);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.message);
  }
}

TEST(UserDataCodecTest, EncodesInFieldOrderAndReadsBack) {
  // "yes" and "1000" are texts that look like a boolean and a number. The expected output below
  // has them in quotes, so that they remain text to a YAML reader.
  const UserData full{.FQDN = "h.example.com",
                      .PackageUpgrade = true,
                      .Password = "$6$x$y",
                      .SSHAuthorizedKeys = {"ssh-rsa A a@b", "yes"},
                      .User = "1000"};
  yaml::Document doc;
  auto text = yaml::Emit(EncodeUserData(doc, full));
  ASSERT_TRUE(text.has_value()) << text.error().message();
  EXPECT_EQ(*text,
            "fqdn: h.example.com\n"
            "package_upgrade: true\n"
            "password: $6$x$y\n"
            "ssh_authorized_keys:\n"
            "- ssh-rsa A a@b\n"
            "- \"yes\"\n"
            "user: \"1000\"\n");

  // The full record and one with only defaults must both survive encoding, emitting, parsing and
  // decoding.
  for (const UserData& u : {full, UserData{}}) {
    auto t = yaml::Emit(EncodeUserData(doc, u));
    ASSERT_TRUE(t.has_value());
    auto parsed = yaml::Parse(*t);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    // Starts from the defaults, so the values of full that turn up here came out of the text.
    UserData back;
    ASSERT_TRUE(DecodeUserData(*parsed->root(), &back).has_value());
    EXPECT_EQ(back, u);
  }

  // Keys missing from the node leave their fields alone.
  auto partial = yaml::Parse("user: new\n");
  // Starts as a copy of full: User goes from "1000" to "new", while FQDN must still be
  // "h.example.com" afterwards.
  UserData over = full;
  ASSERT_TRUE(DecodeUserData(*partial->root(), &over).has_value());
  EXPECT_EQ(over.User, "new");
  EXPECT_EQ(over.FQDN, full.FQDN);
}

// The run state file holds both records under keys of its own; this is the
// file after a pass whose user-data held only fqdn and whose drive had no
// network-config.
TEST(UserDataCodecTest, StateFileExampleIsTheTenLines) {
  yaml::Document doc;
  // One document builds the outer mapping and both records inside it, and the keys are emitted in
  // the order given here. A new field or a changed order in either encoder can therefore break
  // this comparison.
  auto text = yaml::Emit(doc.Mapping({
      {"user_data", EncodeUserData(doc, {.FQDN = "a.b.c"})},
      {"network_config", EncodeNetworkConfig(doc, {})},
      {"package_upgrade_applied", doc.Bool(false)},
  }));
  ASSERT_TRUE(text.has_value()) << text.error().message();
  EXPECT_EQ(*text, kTenLineState);
}

using LoadUserDataTest = testing::TempDirTest;

TEST_F(LoadUserDataTest, ReadsParsesAndNamesThePath) {
  auto ok = LoadUserData(Write("user-data", "#cloud-config\nuser: x\n"));
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ(ok->User, "x");

  std::string missing = Path("nothing");
  auto gone = LoadUserData(missing);
  ASSERT_FALSE(gone.has_value());
  // Unlike a missing configuration file, missing user-data is an error. The added prefix must not
  // hide its kind, or a caller could no longer tell absence from a failed read.
  EXPECT_TRUE(gone.error().IsNotExist());
  EXPECT_TRUE(gone.error().message().starts_with("reading user-data " +
                                                 missing + ": "))
      << gone.error().message();

  auto bad = LoadUserData(Write("bad", "- a\n"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(),
            "parsing user-data: yaml: line 1: cannot decode a sequence into a "
            "mapping");
}

}  // namespace
}  // namespace bootwright::cloudinit
