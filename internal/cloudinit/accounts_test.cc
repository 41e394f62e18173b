// SPDX-License-Identifier: Apache-2.0
#include "internal/cloudinit/accounts.h"

#include <string>

#include <gtest/gtest.h>

#include "internal/cloudinit/passwords.h"
#include "internal/cloudinit/userdata.h"

namespace bootwright::cloudinit {
namespace {

// Checks the path of account data from cloud-config text to structs, to hashes and to the state
// record and back. The first two tests cover telling a crypt hash from clear text, and making and
// matching hashes. The parsing tests go through ParseUserData, so they also cover how the account
// decoders are wired to their keys and how their errors are prefixed. The last test joins the
// parts: it parses, hashes, encodes and decodes, then repeats the pass with the earlier record as
// input.
TEST(IsCryptHashTest, HashOrClearText) {
  struct Case {
    const char* text;
    bool hash;
  };
  // The cases pin down form, not strength. "!$6$a$b" passes with a one-letter salt and checksum,
  // while "$6$salt$" fails because its checksum is empty. Traditional DES needs exactly 13
  // characters of the crypt alphabet: "vX1iHvQdvZaM." has 13, the same text without its dot has
  // 12, and a dash is outside the alphabet. The empty text, "!" and "*" count as hashes, so they
  // are not taken for clear text.
  static const Case kCases[] = {
      {"$1$fbUbY/GK$6k/HOv/81jJhp6iTEo7Sz0", true},
      {"$5$t0hJR11KgzeRf4IT$YpQXRCVhGgupUehAMNlXfzgUq8DJfz.TExIzi50xJb/", true},
      {"$5$rounds=1000$e7tZ2d0vDN058fuS$y.QjEr7.F3.4fMF8lRCaBtGSo4t7m1flfmrtgfM8YaC", true},
      {"$6$a/tq0.Ah0GxOmdiV$cLhVEuvcbH4teCTAZ/ktg3t.IvH82aNjD9R4gHafOAQMXP3vHRaJQ1h1YDgERH."
       "rvw.UhGgtP7Mtp6847sGEb.",
       true},
      {"$6$rounds=5000$Xpm/TQHD7px/U5Ia$kyprmLr23S3rxVQuXdE3b6eOgP8arg4HPBh9Mp7bT/9CJFe5wey4zR"
       "ILmgvb288F9q8FN3FZwFSjoysYzhcsP/",
       true},
      {"$2b$05$qcyUaCvtXH9mn6wsvgtdWu2nN79jveojuwM6cmxwcpZYZ7SJjn1RO", true},
      {"$y$j9T$210/2EA8TqKp49SoH56Qo0$FtDpvu4MfIVWOjICkDgoIm/Vv7n5wuwjFgIyOYT3HT/", true},
      {"$gy$j9T$aILEmptlp.GelkSnBN.vT/$Gg9QUfzIDN3GZdMYF6oFLcsVhgL8rFqL8XwHwmz9Xm/", true},
      {"$7$CU..../....Anuab7/3PvcYFyaiv6uO4.$yFzabOfz5scpM2Q46FCEoYlRx2yW.QQCJJZrvUsDKh8", true},
      {"$sha1$253641$s5PF8pj.8gRgenGXlT4y$6dviMlSt39wxGGpzARhH/owdvyCP", true},
      {"$md5,rounds=86649$jdoVfGMg$$NAkunDnIXUsplYppHO8OS.", true},
      {"$3$$878d8014606cda29677a44efa1353fc7", true},
      {"vX1iHvQdvZaM.", true},          // traditional DES
      {"_J9..FAVgqmK/Rk7sxRU", true},   // extended DES
      {"!$6$a$b", true},                // locked
      {"!", true},
      {"*", true},
      {"", true},
      {"passw0rd", false},
      {"Secret123", false},
      {"correct horse battery staple", false},
      {"$6$salt$", false},              // a setting without its checksum
      {"$6$", false},
      {"$ecret$pass$word", false},      // no method of that name
      {"$6$sa lt$abc", false},          // outside the crypt alphabet
      {"$5,rounds=9$a$b", false},
      {"vX1iHvQdvZaM", false},          // 12 characters
      {"vX1iHvQdvZa-.", false},
      {"pa$$word", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsCryptHash(c.text), c.hash);
  }
}

// Expects the yescrypt prefix $y$, so it depends on the method the crypt library prefers.
TEST(HashClearTextTest, PreferredMethodAndItsCheck) {
  auto h = HashClearText("passw0rd");
  ASSERT_TRUE(h.has_value()) << h.error().message();
  EXPECT_TRUE(h->starts_with("$y$")) << *h;
  EXPECT_TRUE(IsCryptHash(*h));
  EXPECT_TRUE(MatchesHash("passw0rd", *h));
  EXPECT_FALSE(MatchesHash("passw0rD", *h));
  // The empty text and a hash locked with "!" both count as hashes for IsCryptHash, yet no
  // password may match them.
  EXPECT_FALSE(MatchesHash("passw0rd", ""));
  EXPECT_FALSE(MatchesHash("passw0rd", "!" + *h));
  // The same text keeps the hash it had; another gets a new one.
  EXPECT_EQ(HashFor("passw0rd", *h).value(), *h);
  auto other = HashFor("other", *h);
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(*other, *h);
  EXPECT_TRUE(MatchesHash("other", *other));
}

// One document with nearly every key, so that a value landing in the wrong field shows up in the
// whole-struct comparisons below. It mixes bare names with mappings under users, and gives
// chpasswd both list and users.
TEST(ParseUserDataTest, AccountKeys) {
  auto u = ParseUserData(
      "#cloud-config\n"
      "users:\n"
      "  - default\n"
      "  - name: alice\n"
      "    gecos: Alice A\n"
      "    homedir: /srv/alice\n"
      "    shell: /bin/bash\n"
      "    uid: 1500\n"
      "    primary_group: staff\n"
      "    system: false\n"
      "    no_create_home: yes\n"
      "    groups: adm, docker ,\n"
      "    sudo: ALL=(ALL) NOPASSWD:ALL\n"
      "    lock_passwd: false\n"
      "    plain_text_passwd: hunter2\n"
      "    ssh_authorized_keys: [ssh-ed25519 AAA a]\n"
      "    ssh-authorized-keys: [ssh-ed25519 BBB b]\n"
      "  - name: bob\n"
      "    groups: [wheel]\n"
      "    sudo: [\"ALL=(ALL) ALL\", \"ALL=(root) /bin/true\"]\n"
      "    passwd: $6$a$b\n"
      "  - name: carol\n"
      "    sudo: false\n"
      "    hashed_passwd: notahash\n"
      "  - dave\n"
      "user: {name: admin, sudo: null, groups: sudo}\n"
      "chpasswd:\n"
      "  expire: False\n"
      "  list: |\n"
      "    root:Secret123\n"
      "    bob:$6$c$d\n"
      "    eve:RANDOM\n"
      "  users:\n"
      "    - {name: carol, password: pw, type: text}\n"
      "    - {name: dave, password: $1$x$y}\n"
      "ssh_pwauth: true\n");
  ASSERT_TRUE(u.has_value()) << u.error().message();
  EXPECT_TRUE(u->UsersGiven);
  ASSERT_EQ(u->Users.size(), 5u);
  EXPECT_EQ(u->Users[0], Account{.Default = true});
  // The uid stays text, yes reads as true, and the trailing comma in groups adds no empty name.
  // Both spellings of the SSH key list end up in one vector, in document order. system: false
  // equals the field's default and so is not listed.
  EXPECT_EQ(u->Users[1], (Account{.Name = "alice",
                                  .Gecos = "Alice A",
                                  .Homedir = "/srv/alice",
                                  .Shell = "/bin/bash",
                                  .UID = "1500",
                                  .PrimaryGroup = "staff",
                                  .NoCreateHome = true,
                                  .Groups = {"adm", "docker"},
                                  .SudoGiven = true,
                                  .Sudo = {"ALL=(ALL) NOPASSWD:ALL"},
                                  .LockPasswd = false,
                                  .PlainTextPasswd = "hunter2",
                                  .SSHAuthorizedKeys = {"ssh-ed25519 AAA a", "ssh-ed25519 BBB b"}}));
  EXPECT_EQ(u->Users[2], (Account{.Name = "bob",
                                  .Groups = {"wheel"},
                                  .SudoGiven = true,
                                  .Sudo = {"ALL=(ALL) ALL", "ALL=(root) /bin/true"},
                                  .Passwd = "$6$a$b"}));
  // Clear text in hashed_passwd is clear text all the same.
  EXPECT_EQ(u->Users[3],
            (Account{.Name = "carol", .SudoGiven = true, .PlainTextPasswd = "notahash"}));
  // A bare name equals an account with nothing but its name: LockPasswd stays absent, and
  // SudoGiven stays false.
  EXPECT_EQ(u->Users[4], Account{.Name = "dave"});
  EXPECT_EQ(u->User, "admin");
  // sudo: null differs from no sudo key: SudoGiven is true while Sudo is empty. The groups text
  // has no comma and gives one name.
  EXPECT_EQ(u->UserAccount,
            (Account{.Name = "admin", .Groups = {"sudo"}, .SudoGiven = true}));
  ASSERT_TRUE(u->ChPasswd.has_value());
  // Expire is an optional, so comparing it with false also fails when it is absent.
  EXPECT_EQ(u->ChPasswd->Expire, false);
  // Three entries come from list, then two from users. dave has no type, so $1$x$y is judged by
  // its form and becomes a Hash; carol's type text makes pw clear text.
  const std::vector<PasswordEntry> entries{
      {.Name = "root", .ClearText = "Secret123"},
      {.Name = "bob", .Hash = "$6$c$d"},
      {.Name = "eve", .Random = true},
      {.Name = "carol", .ClearText = "pw"},
      {.Name = "dave", .Hash = "$1$x$y"},
  };
  EXPECT_EQ(u->ChPasswd->Entries, entries);
  EXPECT_EQ(u->SSHPwauth, true);
}

TEST(ParseUserDataTest, AccountForms) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<Account> users;
  };
  // An empty list and null both give no accounts, but UsersGiven must still be true: the key was
  // there, which differs from a document without it.
  static const Case kCases[] = {
      {"comma-separated text", "users: default, alice ,bob\n",
       {{.Default = true}, {.Name = "alice"}, {.Name = "bob"}}},
      {"an empty list", "users: []\n", {}},
      {"null", "users:\n", {}},
      {"a lone mapping name", "users: [{name: x, lock_passwd: true}]\n",
       {{.Name = "x", .LockPasswd = true}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto u = ParseUserData(c.text);
    ASSERT_TRUE(u.has_value()) << u.error().message();
    EXPECT_TRUE(u->UsersGiven);
    EXPECT_EQ(u->Users, c.users);
  }
}

TEST(ParseUserDataTest, AccountErrors) {
  struct Case {
    const char* name;
    const char* text;
    const char* message;
  };
  static const Case kCases[] = {
      {"an entry without a name", "users:\n  - gecos: x\n",
       "parsing user-data: yaml: line 2: a users entry needs a name"},
      {"users as a mapping", "users: {name: x}\n",
       "parsing user-data: yaml: line 1: cannot decode a mapping into a list"},
      {"groups as a mapping", "users:\n  - name: x\n    groups: {a: b}\n",
       "parsing user-data: yaml: line 3: cannot decode a mapping into a list"},
      {"a list line without a colon", "chpasswd:\n  list: |\n    rootSecret\n",
       "parsing user-data: yaml: line 2: chpasswd list entry 1 is not "
       "NAME:PASSWORD"},
      {"an unknown type", "chpasswd:\n  users:\n    - {name: a, password: b, type: md5}\n",
       "parsing user-data: yaml: line 3: chpasswd users entry a: type \"md5\" is not text, "
       "hash or RANDOM"},
      {"chpasswd as text", "chpasswd: root:x\n",
       "parsing user-data: yaml: line 1: chpasswd is a mapping of expire, list and users"},
      {"ssh_pwauth not a boolean", "ssh_pwauth: sometimes\n",
       "parsing user-data: yaml: line 1: cannot decode \"sometimes\" into a boolean"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto got = ParseUserData(c.text);
    // Must be fatal, since error() may only be read on a failed result.
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.message);
  }
}

// The clear text goes nowhere the record is written: the state holds its
// hash, and keeps it while the text stays the same.
TEST(HashClearTextsTest, RecordsHashesOnlyAndKeepsThem) {
  auto u = ParseUserData(
      "password: passw0rd\n"
      "users:\n"
      "  - default\n"
      "  - {name: alice, plain_text_passwd: hunter2}\n"
      "chpasswd: {list: [\"root:Secret123\"]}\n");
  ASSERT_TRUE(u.has_value()) << u.error().message();
  // Null means there is no earlier record to take hashes from, so all three clear texts get new
  // ones.
  ASSERT_TRUE(HashClearTexts(&*u, nullptr).has_value());
  EXPECT_TRUE(MatchesHash("passw0rd", u->PasswordHash));
  EXPECT_TRUE(MatchesHash("hunter2", u->Users[1].PlainTextHash));
  EXPECT_TRUE(MatchesHash("Secret123", u->ChPasswd->Entries[0].ClearHash));

  yaml::Document doc;
  const std::string text = yaml::Emit(EncodeUserData(doc, *u)).value();
  // Searches the whole emitted text, so a secret under any key would be found.
  for (const char* secret : {"passw0rd", "hunter2", "Secret123"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
  }
  auto parsed = yaml::Parse(text);
  ASSERT_TRUE(parsed.has_value());
  UserData prev;
  ASSERT_TRUE(DecodeUserData(*parsed->root(), &prev).has_value());
  // The record holds the hash in place of the clear password, so decoding it yields the hash as
  // Password.
  EXPECT_EQ(prev.Password, u->PasswordHash);

  // The next pass with the same seed records the same bytes.
  auto again = ParseUserData(
      "password: passw0rd\n"
      "users:\n"
      "  - default\n"
      "  - {name: alice, plain_text_passwd: hunter2}\n"
      "chpasswd: {list: [\"root:Secret123\"]}\n");
  // Hashes are salted, so hashing the same text anew would give other bytes. Equal output below
  // therefore shows that the hashes in prev were matched and reused for the password, for alice
  // and for root.
  ASSERT_TRUE(HashClearTexts(&*again, &prev).has_value());
  yaml::Document doc2;
  EXPECT_EQ(yaml::Emit(EncodeUserData(doc2, *again)).value(), text);
}

}  // namespace
}  // namespace bootwright::cloudinit
