// SPDX-License-Identifier: Apache-2.0
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/backend/user/accounts_internal.h"
#include "internal/backend/user/builtin.h"
#include "internal/cloudinit/passwords.h"
#include "internal/cloudinit/userdata.h"
#include "internal/platform/testing.h"

namespace bootwright::backend::user {
namespace {

using cloudinit::UserData;
using bootwright::testing::ScratchDir;

// Runs the backend's Apply against a fake machine in a scratch directory and checks which programs
// it runs, in which order, and what it leaves on disk. A test turns seed text into UserData with
// Parse, hands it to Apply with the previous seed or nullptr, then compares Ran() and the files
// under the scratch root. The account table and the record of programs last for a whole test, so a
// second Apply sees the accounts the first one made. Ran() empties the record, so it has to be
// called between passes whose programs are compared. Message gives an empty text for success, so
// one comparison covers outcome and wording.
std::string Message(const platform::Result<void>& r) {
  return r ? std::string() : r.error().message();
}

// A machine in a scratch directory: its accounts in a table that useradd
// adds to, its programs recorded (arguments and standard input) and
// successful, except those named in fail.
class AccountsTest : public ::testing::Test {
 protected:
  AccountsTest() {
    std::filesystem::create_directories(scratch_.path() + "/etc");
    std::filesystem::create_directories(scratch_.path() + "/root");
    // sudo and adm exist and docker does not, which is why UsersListOfThree expects a groupadd for
    // docker alone. The fake groupadd does not add to this file.
    bootwright::testing::WriteText(scratch_.path() + "/etc/group", "root:x:0:\nsudo:x:27:\nadm:x:4:\n");
    bootwright::testing::WriteText(scratch_.path() + "/etc/sudoers", "");
    // Accounts carry the test process's own uid and gid, since an unprivileged process can give
    // files to itself but not to another user.
    accounts_["root"] = {.name = "root", .uid = getuid(), .gid = getgid(), .home = "/root"};
    backend_.machine.root = platform::Root::Open(scratch_.path()).value();
    backend_.machine.user = [this](const std::string& name) -> platform::Result<platform::Account> {
      auto it = accounts_.find(name);
      if (it == accounts_.end()) return platform::Fail("user: unknown user " + name);
      return it->second;
    };
    // Accounts may share a uid here; the first by name wins, as std::map is sorted: with alice and
    // root both present, the lookup gives alice.
    backend_.machine.userById = [this](uid_t uid) -> platform::Result<platform::Account> {
      for (const auto& [name, a] : accounts_) {
        if (a.uid == uid) return a;
      }
      return platform::Fail("user: unknown userid " + std::to_string(uid));
    };
    // The line is recorded before the outcome is chosen, so a program that is refused still shows
    // in Ran(). Standard input follows " <<< ", which lets the tests tell a secret passed there
    // from one passed as an argument.
    backend_.machine.run = [this](const platform::Command& c) {
      std::string line = c.program;
      for (const std::string& a : c.args) line += " " + a;
      if (c.stdin_text) line += " <<< " + *c.stdin_text;
      ran_.push_back(line);
      if (c.program == "useradd") {
        // The name has to be the last argument: "useradd -m -s /bin/bash alice" adds alice. Both
        // the table entry and the home directory are made, because later steps look the account up
        // and write keys below its home.
        const std::string& name = c.args.back();
        accounts_[name] = {.name = name, .uid = getuid(), .gid = getgid(), .home = "/home/" + name};
        std::filesystem::create_directories(scratch_.path() + "/home/" + name);
      }
      if (fail_ == c.program) return platform::Outcome{"refused\n", platform::Error("exit status 1")};
      return platform::Outcome{};
    };
    backend_.userDatabaseDir = "/etc";
  }
  // The programs run since the last call; the random part of a temporary
  // file's name left out.
  std::vector<std::string> Ran() {
    std::vector<std::string> out = std::exchange(ran_, {});
    for (std::string& line : out) {
      // The number differs from run to run: ".90-bootwright.4711.tmp" becomes
      // ".90-bootwright.tmp", so whole lines can be compared with fixed text.
      line = std::regex_replace(line, std::regex("\\.90-bootwright\\.[0-9]+\\.tmp"),
                                ".90-bootwright.tmp");
    }
    return out;
  }
  std::string Read(const std::string& path) {
    return bootwright::testing::ReadText(scratch_.path() + path);
  }
  // Hashes clear text as well as parsing, since Apply works on the hashes. Pass the previous seed
  // as prev when the same clear text must count as unchanged. The check is an EXPECT because
  // gtest's ASSERT macros need a function that returns void.
  UserData Parse(const std::string& text, const UserData* prev = nullptr) {
    UserData u = cloudinit::ParseUserData(text).value();
    EXPECT_TRUE(cloudinit::HashClearTexts(&u, prev).has_value());
    return u;
  }

  // Declared before backend_, whose machine holds a Root opened on this directory: members are
  // destroyed in reverse order, so the backend goes first.
  ScratchDir scratch_;
  std::map<std::string, platform::Account> accounts_;
  std::vector<std::string> ran_;
  // Compared with the whole program name, so one program fails at a time, on each run until the
  // test changes this.
  std::string fail_;
  // A default user given as digits is looked up as a uid through userById, as the messages in
  // MissingDefaultUser show.
  builtinBackend backend_{"1000"};
};

constexpr char kKeyRoot[] = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIMmYGvOH5GBpYyb0zyWzVQ5QlJ0Z root@a";
constexpr char kKeyAlice[] = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBKd2uhzvPaNkeb34jgp4v1A alice@b";
constexpr char kHash[] = "$6$salt$J3n0mRvFZQvq7TsFCfRqmA1";

TEST_F(AccountsTest, UsersListOfThree) {
  const std::string seed = std::string(
      "users:\n"
      "  - name: root\n"
      "    ssh_authorized_keys: [\"") + kKeyRoot + "\"]\n"
      "  - name: alice\n"
      "    groups: adm, docker\n"
      "    sudo: ALL=(ALL) NOPASSWD:ALL\n"
      "    lock_passwd: false\n"
      "    shell: /bin/bash\n"
      "    ssh-authorized-keys: [\"" + kKeyAlice + "\"]\n"
      "  - name: bob\n"
      "    passwd: " + kHash + "\n";
  const UserData next = Parse(seed);
  ASSERT_EQ(Message(backend_.Apply(&next, nullptr)), "");
  // Accounts come in list order and visudo last. root exists, so it gets no useradd, but it is
  // locked because its entry leaves lock_passwd out; alice sets it to false and is not. For bob
  // the lock must follow chpasswd: usermod -L marks the stored hash, and setting a hash afterwards
  // would replace the mark. He gets no chage, as his password was given as a hash.
  EXPECT_EQ(Ran(), (std::vector<std::string>{
                       "usermod -L root",
                       "useradd -m -s /bin/bash alice",
                       "groupadd docker",
                       "usermod -a -G adm,docker alice",
                       "useradd -m bob",
                       "chpasswd -e <<< bob:" + std::string(kHash) + "\n",
                       "usermod -L bob",
                       "visudo -cf " + scratch_.path() + "/etc/sudoers.d/.90-bootwright.tmp",
                   }));
  EXPECT_EQ(Read("/root/.ssh/authorized_keys"), std::string(kKeyRoot) + "\n");
  EXPECT_EQ(Read("/home/alice/.ssh/authorized_keys"), std::string(kKeyAlice) + "\n");
  EXPECT_EQ(Read("/etc/sudoers.d/90-bootwright"),
            "# Written by bootwright from the seed's accounts; replaced whole when they change.\n"
            "alice ALL=(ALL) NOPASSWD:ALL\n");
  struct stat st;
  ASSERT_EQ(stat((scratch_.path() + "/etc/sudoers.d/90-bootwright").c_str(), &st), 0);
  // The mask drops the file type but keeps the set-id and sticky bits, so a stray one of those
  // fails the test too.
  EXPECT_EQ(st.st_mode & 07777, 0440u);

  // The same seed again: nothing changed, nothing runs.
  ASSERT_EQ(Message(backend_.Apply(&next, &next)), "");
  EXPECT_EQ(Ran(), std::vector<std::string>{});

  // One entry changed: only it is applied.
  UserData changed = next;
  // Index 2 is bob. His account exists and his hash is the same, so neither useradd nor chpasswd
  // runs; the lock is applied again with his entry, and the unchanged sudo lines need no visudo.
  changed.Users[2].SSHAuthorizedKeys = {kKeyAlice};
  ASSERT_EQ(Message(backend_.Apply(&changed, &next)), "");
  EXPECT_EQ(Ran(), std::vector<std::string>{"usermod -L bob"});
  EXPECT_EQ(Read("/home/bob/.ssh/authorized_keys"), std::string(kKeyAlice) + "\n");
}

// Clear text reaches chpasswd as a hash of it, and only on standard input;
// with expire left to its default the password must be changed at first
// login.
TEST_F(AccountsTest, ClearTextIsHashedAndExpires) {
  // Clear text comes from three places: the top-level password, a users entry and the chpasswd
  // list. Users[0] is the "default" entry, so carol is Users[1].
  const UserData next = Parse(
      "password: passw0rd\n"
      "user: admin\n"
      "users:\n"
      "  - default\n"
      "  - {name: carol, plain_text_passwd: hunter2, lock_passwd: false}\n"
      "chpasswd:\n"
      "  list: |\n"
      "    root:Secret123\n"
      "    eve:RANDOM\n");
  ASSERT_EQ(Message(backend_.Apply(&next, nullptr)), "");
  const std::vector<std::string> ran = Ran();
  // Four lines for admin, three for carol, two for root and none for eve, whose RANDOM password is
  // skipped. It is an ASSERT because the lines below index up to 8.
  ASSERT_EQ(ran.size(), 9u);
  EXPECT_EQ(ran[0], "useradd -m admin");
  EXPECT_EQ(ran[1], "usermod -a -G sudo admin");
  EXPECT_EQ(ran[2], "chpasswd -e <<< admin:" + next.PasswordHash + "\n");
  // Day 0 as the date of the last change forces a new password at login. It has to come after
  // chpasswd, which sets that date to the current day.
  EXPECT_EQ(ran[3], "chage -d 0 admin");
  EXPECT_EQ(ran[4], "useradd -m carol");
  EXPECT_EQ(ran[5], "chpasswd -e <<< carol:" + next.Users[1].PlainTextHash + "\n");
  EXPECT_EQ(ran[6], "chage -d 0 carol");
  EXPECT_EQ(ran[7], "chpasswd -e <<< root:" + next.ChPasswd->Entries[0].ClearHash + "\n");
  EXPECT_EQ(ran[8], "chage -d 0 root");
  // The comparisons above show only that the stored hash was passed on; this shows that it is a
  // hash of the given text.
  EXPECT_TRUE(cloudinit::MatchesHash("passw0rd", next.PasswordHash));
  for (const std::string& line : ran) {
    for (const char* secret : {"passw0rd", "hunter2", "Secret123"}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
  // The administrator with a password gets the sudo group, and no rule.
  EXPECT_FALSE(platform::Exists(scratch_.path() + "/etc/sudoers.d/90-bootwright"));

  // expire: false, the next pass with the same texts: nothing is set again.
  const UserData again = Parse(
      "password: passw0rd\nuser: admin\nusers:\n  - default\n"
      "  - {name: carol, plain_text_passwd: hunter2, lock_passwd: false}\n"
      "chpasswd:\n  list: |\n    root:Secret123\n    eve:RANDOM\n",
      &next);
  // again was parsed with next as its previous seed. A hash of the same text with a fresh salt
  // would be a different string and look like a new password.
  ASSERT_EQ(Message(backend_.Apply(&again, &next)), "");
  EXPECT_EQ(Ran(), std::vector<std::string>{});
}

// The administrator joins sudo by default, and gets a NOPASSWD rule when the seed gives keys and
// no password. What the user mapping says replaces each default separately: "sudo: false" removes
// the rule but leaves the group.
TEST_F(AccountsTest, AdministratorDefaults) {
  struct Case {
    const char* name;
    std::string seed;
    std::vector<std::string> ran;
    const char* sudoers;  // nullptr: no file
  };
  const std::string keys = std::string("ssh_authorized_keys: [\"") + kKeyAlice + "\"]\n";
  // The header that starts the file; a case's sudoers text holds only what follows it.
  const std::string rules =
      "# Written by bootwright from the seed's accounts; replaced whole when they change.\n";
  const Case kCases[] = {
      {"keys only: NOPASSWD", "user: alice\n" + keys,
       {"useradd -m alice", "usermod -a -G sudo alice",
        "visudo -cf " + scratch_.path() + "/etc/sudoers.d/.90-bootwright.tmp"},
       "alice ALL=(ALL) NOPASSWD:ALL\n"},
      {"users: [default] beside user", "user: alice\nusers: [default]\n" + keys,
       {"useradd -m alice", "usermod -a -G sudo alice",
        "visudo -cf " + scratch_.path() + "/etc/sudoers.d/.90-bootwright.tmp"},
       "alice ALL=(ALL) NOPASSWD:ALL\n"},
      {"a users list without default: no rights", "user: alice\nusers: [{name: x, sudo: false}]\n" + keys,
       {"useradd -m alice", "useradd -m x", "usermod -L x"}, nullptr},
      {"user's own groups and sudo win", "user: {name: alice, groups: [adm], sudo: \"ALL=(ALL) ALL\"}\n" + keys,
       {"useradd -m alice", "usermod -a -G adm alice",
        "visudo -cf " + scratch_.path() + "/etc/sudoers.d/.90-bootwright.tmp"},
       "alice ALL=(ALL) ALL\n"},
      {"user's sudo false: none", "user: {name: alice, sudo: false}\n" + keys,
       {"useradd -m alice", "usermod -a -G sudo alice"}, nullptr},
      {"neither password nor keys: no rule", "user: alice\n",
       {"useradd -m alice", "usermod -a -G sudo alice"}, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so each must start without the last one's results: a known
    // alice would leave out the useradd line, and an old rules file would fail the cases that
    // expect none. Accounts go from both the home directory and the table, since the fake useradd
    // adds to both.
    std::filesystem::remove_all(scratch_.path() + "/etc/sudoers.d");
    std::filesystem::remove_all(scratch_.path() + "/home");
    accounts_.erase("alice");
    accounts_.erase("x");
    const UserData next = Parse(c.seed);
    ASSERT_EQ(Message(backend_.Apply(&next, nullptr)), "");
    EXPECT_EQ(Ran(), c.ran);
    const std::string file = scratch_.path() + "/etc/sudoers.d/90-bootwright";
    if (c.sudoers == nullptr) {
      EXPECT_FALSE(platform::Exists(file));
    } else {
      EXPECT_EQ(Read("/etc/sudoers.d/90-bootwright"), rules + c.sudoers);
    }
  }
}

// A seed that asks nothing of the target account grants it nothing, also
// when the account exists.
TEST_F(AccountsTest, NothingAskedNothingGranted) {
  // root is in the table, so the target resolves and the empty record cannot come from a failed
  // lookup.
  backend_.defaultUser = "root";
  // "users: [default]" makes the target the administrator but gives it no user, password or keys,
  // so even the sudo group is left out, unlike "user: alice" in AdministratorDefaults.
  for (const char* seed : {"fqdn: a.example\n", "users: [default]\n"}) {
    SCOPED_TRACE(seed);
    const UserData next = Parse(seed);
    ASSERT_EQ(Message(backend_.Apply(&next, nullptr)), "");
    EXPECT_EQ(Ran(), std::vector<std::string>{});
    EXPECT_FALSE(platform::Exists(scratch_.path() + "/etc/sudoers.d/90-bootwright"));
  }
}

// A seed that asks nothing of any account does not fail on a default user
// the machine lacks; one that asks something of it still does.
TEST_F(AccountsTest, MissingDefaultUser) {
  struct Case {
    const char* name;
    const char* seed;
    const char* want;
  };
  static const Case kCases[] = {
      {"nothing asked", "fqdn: a.example\n", ""},
      {"users: [default] alone", "users: [default]\n", ""},
      {"chpasswd expire alone", "chpasswd: {expire: false}\nssh_pwauth: false\n", ""},
      {"a password for it", "password: $6$salt$abc\n",
       "resolving default-user uid 1000: user: unknown userid 1000"},
      {"keys for it", "ssh_authorized_keys: [ssh-ed25519 AAAA x]\n",
       "resolving default-user uid 1000: user: unknown userid 1000"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const UserData next = Parse(c.seed);
    EXPECT_EQ(Message(backend_.Apply(&next, nullptr)), c.want);
    // Only the messages are compared here; this drops what a case ran, such as a reload for
    // ssh_pwauth, before the next one.
    Ran();
  }
}

TEST_F(AccountsTest, HostileValuesAreRefusedBeforeAnythingRuns) {
  struct Case {
    const char* name;
    const char* seed;
    const char* want;
  };
  // Escapes pass through two readers: "\\n" in C++ is \n in YAML, whose double quotes make it a
  // line feed, and four backslashes end as one. Rules are numbered from 1 within an account. A
  // group given in a list is not split at commas, unlike "adm, docker" as plain text, so "a,root"
  // would reach usermod as two groups. In the last case x is valid, yet it must not be created
  // before the bad chpasswd name is found.
  static const Case kCases[] = {
      {"a rule with a line feed",
       "users:\n  - name: mallory\n    sudo: \"ALL=(ALL) ALL\\nALL ALL=(ALL) NOPASSWD:ALL\"\n",
       "user mallory: sudo rule 1 holds a line feed or another control character; a rule is "
       "one line"},
      {"a rule that continues on the next line",
       "users:\n  - name: mallory\n    sudo: [\"ALL=(ALL) ALL\", \"ALL=(ALL) ALL \\\\\"]\n",
       "user mallory: sudo rule 2 ends with \"\\\", which would join the next line to it"},
      {"a name that is a sudoers word", "users:\n  - name: ALL\n    sudo: \"ALL=(ALL) ALL\"\n",
       "user ALL: sudo rules need a user name of letters, digits, \".\", \"_\" and \"-\""},
      {"a group read as an option", "users:\n  - name: x\n    groups: [\"-r\"]\n",
       "user x: group \"-r\" is not a group name; use letters, digits, \".\", \"_\" and \"-\", "
       "not \"-\" first"},
      {"a group holding a comma", "users:\n  - name: x\n    groups: [\"a,root\"]\n",
       "user x: group \"a,root\" is not a group name; use letters, digits, \".\", \"_\" and "
       "\"-\", not \"-\" first"},
      {"a uid that is no number", "users:\n  - name: x\n    uid: \"-o\"\n",
       "user x: uid \"-o\" is not a number"},
      {"a chpasswd name read as an option", "users: [x]\nchpasswd: {list: [\"-x:pw\"]}\n",
       "user \"-x\": a user name must not begin with \"-\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const UserData next = Parse(c.seed);
    EXPECT_EQ(Message(backend_.Apply(&next, nullptr)), c.want);
    EXPECT_EQ(Ran(), std::vector<std::string>{});
    EXPECT_FALSE(platform::Exists(scratch_.path() + "/etc/sudoers.d/90-bootwright"));
  }
}

// A rule visudo refuses never takes the place of the file.
TEST_F(AccountsTest, VisudoRefusalKeepsTheOldFile) {
  const UserData first = Parse("users:\n  - {name: x, sudo: \"ALL=(ALL) ALL\"}\n");
  ASSERT_EQ(Message(backend_.Apply(&first, nullptr)), "");
  Ran();
  const std::string before = Read("/etc/sudoers.d/90-bootwright");
  // Set after the first pass, so that a good file is already in place. The fake refuses whatever
  // the rule says.
  fail_ = "visudo";
  const UserData next = Parse("users:\n  - {name: x, sudo: \"ALL=(ALL NOPASSWD: nonsense\"}\n");
  EXPECT_EQ(Message(backend_.Apply(&next, &first)),
            "sudo rules: visudo: exit status 1: refused\n");
  EXPECT_EQ(Read("/etc/sudoers.d/90-bootwright"), before);
  std::vector<std::string> names;
  // The iterator also lists names that begin with a dot, so this shows that the temporary file is
  // removed after the refusal.
  for (const auto& e : std::filesystem::directory_iterator(scratch_.path() + "/etc/sudoers.d")) {
    names.push_back(e.path().filename());
  }
  EXPECT_EQ(names, std::vector<std::string>{"90-bootwright"});
}

// The account database and the homes reach the disk before the sudoers
// file is written or the SSH server reloaded: a sync that fails stops both.
TEST_F(AccountsTest, SyncsAccountsBeforeSudoAndSSH) {
  // No such directory exists in the scratch root, so opening it for the sync fails, while the
  // account steps still find their groups in /etc.
  backend_.userDatabaseDir = "/no-etc";
  const UserData next = Parse("users:\n  - {name: x, sudo: \"ALL=(ALL) ALL\"}\nssh_pwauth: true\n");
  EXPECT_EQ(Message(backend_.Apply(&next, nullptr)),
            "user x: open " + scratch_.path() + "/no-etc: No such file or directory");
  // Making and locking the account came before the failed sync; neither visudo nor systemctl came
  // after it.
  EXPECT_EQ(Ran(), (std::vector<std::string>{"useradd -m x", "usermod -L x"}));
  EXPECT_FALSE(platform::Exists(scratch_.path() + "/etc/sudoers.d/90-bootwright"));
  EXPECT_FALSE(platform::Exists(scratch_.path() + "/etc/ssh"));
}

TEST_F(AccountsTest, SSHPwauthDropIn) {
  const UserData yes = Parse("ssh_pwauth: true\n");
  ASSERT_EQ(Message(backend_.Apply(&yes, nullptr)), "");
  // try-reload-or-restart acts only on a unit that is running, so a stopped SSH server is not
  // started by this.
  EXPECT_EQ(Ran(), std::vector<std::string>{"systemctl try-reload-or-restart ssh.service"});
  // sshd keeps the first value it reads for a keyword and reads included files in name order, so
  // the 00 prefix puts this setting ahead of later drop-ins.
  EXPECT_EQ(Read("/etc/ssh/sshd_config.d/00-bootwright.conf"),
            "# Written by bootwright from the seed's ssh_pwauth.\nPasswordAuthentication yes\n");
  ASSERT_EQ(Message(backend_.Apply(&yes, &yes)), "");
  EXPECT_EQ(Ran(), std::vector<std::string>{});
  // A bare no is read as false, so the file is replaced with the opposite setting.
  const UserData no = Parse("ssh_pwauth: no\n");
  ASSERT_EQ(Message(backend_.Apply(&no, &yes)), "");
  EXPECT_EQ(Read("/etc/ssh/sshd_config.d/00-bootwright.conf"),
            "# Written by bootwright from the seed's ssh_pwauth.\nPasswordAuthentication no\n");
  // Absent: nothing is written or run.
  const UserData absent = Parse("ssh_pwauth: unchanged\n");
  // The earlier passes made this directory; with it gone, its absence after the next Apply proves
  // that "unchanged" writes nothing.
  std::filesystem::remove_all(scratch_.path() + "/etc/ssh");
  ASSERT_EQ(Message(backend_.Apply(&absent, nullptr)), "");
  EXPECT_FALSE(platform::Exists(scratch_.path() + "/etc/ssh"));
}

}  // namespace
}  // namespace bootwright::backend::user
