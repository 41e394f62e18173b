// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/user/builtin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "internal/backend/script/script_testing.h"
#include "internal/backend/user/builtin_internal.h"
#include "internal/backend/user/chown.h"

namespace bootwright::backend::user {
namespace {

using cloudinit::UserData;
using platform::Account;
using testing::ScratchDir;
using testing::WriteText;
using Keys = std::vector<std::string>;

// Both keys are exactly two fields of the same key type, so keyIdentity returns each one whole,
// and the two differ only in the second field. Tests add a third field when they need a comment to
// be ignored.
constexpr char kKeyA[] = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAAAA";
constexpr char kKeyB[] = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBBBB";

// Success maps to the empty string, so a single EXPECT_EQ covers both outcomes: a want of ""
// demands success, and any other want demands that exact error text.
std::string Message(const Result<void>& r) {
  return r ? "" : r.error().message();
}

// Uses lstat, so a symbolic link is described itself and not its target. A failed call is recorded
// as a test failure, yet the zeroed struct still comes back, and its st_uid of 0 looks like
// root's.
struct stat Stat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

TEST(KeyIdentityTest, FirstTwoFieldsOrWholeLine) {
  static const struct {
    const char* name;
    const char* line;
    const char* want;
  } kCases[] = {
      {"comment dropped", "ssh-ed25519 AAAA alice@laptop", "ssh-ed25519 AAAA"},
      {"comment of several words", "ssh-rsa BBBB my old key", "ssh-rsa BBBB"},
      {"tabs and runs of blanks", "ssh-ed25519\t \tAAAA  x", "ssh-ed25519 AAAA"},
      {"Unicode white space", "ssh-ed25519\u00a0AAAA\u3000c", "ssh-ed25519 AAAA"},
      {"one field", "AAAA", "AAAA"},
      {"options and key type", "no-pty,from=\"10.0.0.1\" ssh-ed25519 AAAA c",
       "no-pty,from=\"10.0.0.1\" ssh-ed25519"},
      {"blank inside quoted options", "command=\"echo hi\" ssh-ed25519 AAAA",
       "command=\"echo hi\""},
      {"commented out, no space", "#ssh-ed25519 AAAA c", "#ssh-ed25519 AAAA"},
      {"commented out, with space", "# ssh-ed25519 AAAA c", "# ssh-ed25519"},
  };
  // The identity is purely positional. With options in front, fields one and two are the options
  // and the key type, so the key data drops out: "no-pty ssh-ed25519 AAAA" yields "no-pty
  // ssh-ed25519". Quotes are not honoured either, so a blank inside a quoted command ends the
  // first field.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keyIdentity(c.line), c.want);
  }
}

// This predicate decides whether targetUsername takes default-user as a uid to look up or as a
// name to return. It compares single bytes with '0' to '9', so digits of other scripts, whose
// UTF-8 bytes all lie above that range, make the text a name. The empty string is not numeric.
TEST(IsNumericTest, OnlyASCIIDigits) {
  static const struct {
    const char* text;
    bool want;
  } kCases[] = {
      {"1000", true},       {"0", true},          {"007", true},
      {"", false},          {"-1", false},        {"+1", false},
      {" 1000", false},     {"1000 ", false},     {"10a", false},
      {"١٠٠٠", false},      {"１０００", false},  {"12\xff", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(isNumeric(c.text), c.want);
  }
}

// Lookups go to the real user database of the machine that runs the test: uid 0 must be named root
// there, and no account may have uid 3999999999.
TEST(TargetUsernameTest, UserThenDefaultUser) {
  static const struct {
    const char* name;
    const char* user;
    const char* default_user;
    const char* want;  // the name, or the error
    bool ok;
  } kCases[] = {
      {"user given", "alice", "0", "alice", true},
      {"user of digits is a name", "0", "admin", "0", true},
      {"numeric default user with an account", "", "0", "root", true},
      {"numeric default user without one", "", "3999999999",
       "resolving default-user uid 3999999999: user: unknown userid 3999999999",
       false},
      {"default user is a name", "", "admin", "admin", true},
      {"non-ASCII digits are a name", "", "١٠٠٠", "١٠٠٠", true},
      {"empty default user", "", "", "", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    builtinBackend backend(c.default_user);
    Result<std::string> got = backend.targetUsername({.User = c.user});
    // The outcome is settled before the text is compared, because want holds a name in some rows
    // and an error in others. Without this check an error text could pass for a name.
    ASSERT_EQ(got.has_value(), c.ok) << (got ? *got : got.error().message());
    EXPECT_EQ(got ? *got : got.error().message(), c.want);
  }
}

// chown(2) reads an id of -1 as "leave this one unchanged". As a 32-bit unsigned id that is
// 4294967295, so passing it on would report success without handing the file over; the wrapper has
// to refuse it by value. The test must run as root, since it gives a file away.
TEST(ChownTest, RefusesTheAllOnesIdsAndNamesThePath) {
  ScratchDir scratch;
  const std::string path = scratch.path() + "/f";
  WriteText(path, "");
  static const struct {
    const char* name;
    uid_t uid;
    gid_t gid;
    bool closed_fd;
    const char* want;
  } kCases[] = {
      {"the all-ones user id", static_cast<uid_t>(-1), 5, false,
       "invalid user id \"4294967295\""},
      {"the all-ones group id", 5, static_cast<gid_t>(-1), false,
       "invalid group id \"4294967295\""},
      {"the system call fails", 5, 6, true, "chown /the/path: Bad file descriptor"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Closing the descriptor early leaves fd holding a number that is no longer open, which makes
    // the system call itself fail with EBADF. The other rows close it after the call.
    if (c.closed_fd) ::close(fd);
    Result<void> r =
        chown(fd, c.closed_fd ? "/the/path" : path, {.uid = c.uid, .gid = c.gid});
    if (!c.closed_fd) ::close(fd);
    EXPECT_EQ(Message(r), c.want);
    // Each bad row pairs the all-ones id with a valid 5. The owner still being root shows that the
    // valid half was not applied on its own.
    EXPECT_EQ(Stat(path).st_uid, 0u);
  }
  // The same file, still root's after every refused row, now takes valid ids. Both user and group
  // are checked because they are distinct numbers, so a swap would show.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_TRUE(chown(fd, path, {.uid = 4242, .gid = 4343}));
  ::close(fd);
  EXPECT_EQ(Stat(path).st_uid, 4242u);
  EXPECT_EQ(Stat(path).st_gid, 4343u);
}

// The members are built in declaration order, and each path derives from the one before it, so
// reordering them would read a string that is not yet constructed. Nothing under home_ exists
// until a test or addAuthorizedKeys makes it. The account is passed in directly, so no alice is
// needed in the user database.
class AuthorizedKeysTest : public ::testing::Test {
 protected:
  // A fixed umask makes the mode checks independent of the caller's. 022 takes nothing away from
  // the 0700 and 0600 that the code asks for.
  testing::ScopedUmask umask_{022};
  ScratchDir scratch_;
  const std::string home_ = scratch_.path() + "/home/alice";
  const std::string ssh_ = home_ + "/.ssh";
  const std::string file_ = ssh_ + "/authorized_keys";
  // The two ids differ from each other and from root's 0, so a handover of ownership, or the lack
  // of one, shows in st_uid and st_gid.
  const Account account_{.name = "alice", .uid = 4242, .gid = 4343,
                         .home = home_};
};

// Traces the merge through whole file contents. For "a c" without a final line feed and the keys b
// and AAAA, open_line starts true, so the text added is a line feed, b, a line feed, AAAA and a
// line feed. Only the first key gets the extra break, because open_line is cleared after it.
TEST_F(AuthorizedKeysTest, MergesByIdentityAndOnlyAppends) {
  const std::string a = kKeyA, b = kKeyB;
  static const struct {
    const char* name;
    // An empty string differs from nullopt here: it writes an empty key file into an existing
    // .ssh, while nullopt leaves even the home directory to be made.
    std::optional<std::string> existing;  // nullopt: no .ssh at all
    Keys keys;
    std::string want;
  } kCases[] = {
      {"missing home: both keys, each on its own line", std::nullopt,
       {a + " alice@laptop", b}, a + " alice@laptop\n" + b + "\n"},
      {"same key with another comment", a + " old\n", {a + " new"}, a + " old\n"},
      {"same key with other white space", a + " c\n",
       {"ssh-ed25519 \t " + a.substr(12) + "   c"}, a + " c\n"},
      {"duplicates in the list written once", "", {a + " x", a + " y", a},
       a + " x\n"},
      {"entry trimmed before writing and comparing", b + "\n",
       {"  " + a + " c \t", "\t" + b + "  "}, b + "\n" + a + " c\n"},
      {"blank entries skipped", "", {"", "  \t", a, " "}, a + "\n"},
      {"one-field entry", "AAAA\n", {"AAAA", " AAAA ", "BBBB"}, "AAAA\nBBBB\n"},
      {"options before an existing key do not cover the bare key",
       "no-pty " + a + "\n", {a}, "no-pty " + a + "\n" + a + "\n"},
      {"same options and key type cover another key", "no-pty " + a + "\n",
       {"no-pty " + b}, "no-pty " + a + "\n"},
      {"a commented-out key does not match", "#" + a + "\n# " + a + "\n", {a},
       "#" + a + "\n# " + a + "\n" + a + "\n"},
      {"CRLF lines keep their identity; new lines end in LF",
       a + " c\r\n\r\n", {a, b}, a + " c\r\n\r\n" + b + "\n"},
      {"missing final line feed: one is written before the first key",
       a + " c", {b, "AAAA"}, a + " c\n" + b + "\nAAAA\n"},
      {"missing final line feed and nothing to append", a + " c", {a},
       a + " c"},
      {"removed keys stay", a + "\n" + b + "\n", {b}, a + "\n" + b + "\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each row starts without a home, since the ownership checks below rely on directories and
    // files freshly made by root, not on ones an earlier row handed to 4242.
    std::filesystem::remove_all(scratch_.path() + "/home");
    if (c.existing) {
      std::filesystem::create_directories(ssh_);
      WriteText(file_, *c.existing);
    }
    ASSERT_EQ(Message(addAuthorizedKeys(platform::Machine(), account_, c.keys)), "");
    EXPECT_EQ(testing::ReadTextIfAny(file_), c.want);
    // .ssh changes hands on every call, before the key file is even read, so this holds for rows
    // that add no key as well.
    EXPECT_EQ(Stat(ssh_).st_uid, 4242u);
    EXPECT_EQ(Stat(ssh_).st_gid, 4343u);
    // The key file gets its new owner only as part of the replacement. When every identity is
    // already present, addAuthorizedKeys returns before that step, and the file keeps root, who
    // wrote it here.
    const bool appended = c.want != c.existing.value_or("");
    EXPECT_EQ(Stat(file_).st_uid, appended ? 4242u : 0u);
    EXPECT_EQ(Stat(file_).st_gid, appended ? 4343u : 0u);
    if (!c.existing) {
      // MkdirAll gives the missing home the same 0700 as .ssh. Only .ssh is then passed to chown,
      // so a home made on this path stays root's.
      EXPECT_EQ(Stat(home_).st_mode & 07777, 0700u);
      EXPECT_EQ(Stat(home_).st_uid, 0u);
      EXPECT_EQ(Stat(ssh_).st_mode & 07777, 0700u);
      EXPECT_EQ(Stat(file_).st_mode & 07777, 0600u);
    }
  }
}

TEST_F(AuthorizedKeysTest, NothingToAppendStillCreatesAndHandsOver) {
  std::filesystem::create_directories(ssh_);
  ::chmod(ssh_.c_str(), 0755);
  // Blank entries pass checkKeys, because they trim to nothing, and are skipped by the merge. With
  // no text to add and no file present, the call takes the branch that only opens the file with
  // O_CREAT.
  ASSERT_EQ(Message(addAuthorizedKeys(platform::Machine(), account_, {"", "  "})), "");
  EXPECT_EQ(testing::ReadTextIfAny(file_), "");
  EXPECT_EQ(Stat(file_).st_mode & 07777, 0600u);
  // The O_CREAT branch makes the file with mode 0600 and does not chown it, unlike the branch that
  // writes keys, so root remains the owner.
  EXPECT_EQ(Stat(file_).st_uid, 0u);
  EXPECT_EQ(Stat(ssh_).st_mode & 07777, 0755u);  // an existing mode stays
  EXPECT_EQ(Stat(ssh_).st_uid, 4242u);
}

// Keys are added by a new file renamed over the old one: a reader (or a
// power cut) sees the old keys or all the new ones. The new file keeps the
// old one's mode, belongs to the account, and a temporary file that an
// earlier call cut short left is gone.
TEST_F(AuthorizedKeysTest, AddsByReplacingTheFileWhole) {
  std::filesystem::create_directories(ssh_);
  WriteText(file_, std::string(kKeyA) + "\n");
  ::chmod(file_.c_str(), 0640);
  // Plays the remains of an interrupted replacement: a temporary file whose last key stops in the
  // middle. Its text must not end up in the merged file.
  WriteText(ssh_ + "/.authorized_keys.42.tmp", std::string(kKeyA) + "\nssh-ed25");
  // Opened before the merge, this descriptor stays tied to the old inode. A rename leaves that
  // inode's content alone, whereas an append in place would let the reader see the second key too.
  const int reader = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(Message(addAuthorizedKeys(platform::Machine(), account_, {kKeyB})), "");
  EXPECT_EQ(testing::ReadTextIfAny(file_), std::string(kKeyA) + "\n" + kKeyB + "\n");
  char old[200] = {};
  // sizeof counts the terminating NUL, which stands in for the line feed of the file's only line:
  // 41 characters of key plus one gives 42 bytes. The zeroed 200-byte buffer has room for both
  // keys, so extra text would be noticed, and it leaves the result terminated.
  EXPECT_EQ(::read(reader, old, sizeof old), static_cast<ssize_t>(sizeof kKeyA));
  ::close(reader);
  EXPECT_EQ(std::string(old), std::string(kKeyA) + "\n");
  // 0640 comes from the old file. The 0600 passed to FileReplacement::BeginAt counts only when
  // there is no file to take a mode from.
  EXPECT_EQ(Stat(file_).st_mode & 07777, 0640u);
  EXPECT_EQ(Stat(file_).st_uid, 4242u);
  EXPECT_EQ(Stat(file_).st_gid, 4343u);
  // A single name left means that both the planted temporary file and the one used by this merge
  // are gone.
  EXPECT_EQ(testing::DirNames(ssh_), std::vector<std::string>{"authorized_keys"});
}

// Every case leaves a victim file outside .ssh (or behind a link) untouched,
// and appends nothing anywhere.
TEST_F(AuthorizedKeysTest, RefusesWhatItMustNotFollowOrAppendTo) {
  const std::string victim_dir = scratch_.path() + "/victim";
  const std::string victim = victim_dir + "/authorized_keys";
  static const struct {
    const char* name;
    // Plain function pointers suffice because the lambdas capture nothing; both directories arrive
    // as arguments. An ASSERT inside one ends only that lambda, not the test.
    void (*arrange)(const std::string& ssh, const std::string& victim_dir);
    Keys keys;
    // A null want marks the row whose error comes from scanning the lines, which carries no path.
    // The other rows fail with "open" and the full path.
    const char* want;  // after the scratch directory
  } kCases[] = {
      {"symbolic link at .ssh",
       [](const std::string& ssh, const std::string& v) {
         // Only the parent is made, so that .ssh itself can be the link. The error must name .ssh,
         // which shows that the call stopped there and did not go on to the key file behind the
         // link.
         std::filesystem::create_directories(std::filesystem::path(ssh).parent_path());
         std::filesystem::create_directory_symlink(v, ssh);
       },
       {kKeyB}, "/home/alice/.ssh: Not a directory"},
      {"symbolic link at authorized_keys",
       [](const std::string& ssh, const std::string& v) {
         std::filesystem::create_directories(ssh);
         // openKeyFile passes O_NOFOLLOW, so opening a link as the last component fails with
         // ELOOP, whose text is the "Too many levels" message, even though there is just one link.
         std::filesystem::create_symlink(v + "/authorized_keys",
                                         ssh + "/authorized_keys");
       },
       {kKeyB}, "/home/alice/.ssh/authorized_keys: Too many levels of symbolic links"},
      {"hard link at authorized_keys",
       [](const std::string& ssh, const std::string& v) {
         std::filesystem::create_directories(ssh);
         // A hard link opens like any regular file and shares its inode with the victim, so
         // neither O_NOFOLLOW nor the file type reveals it. The link count of 2 does.
         std::filesystem::create_hard_link(v + "/authorized_keys",
                                           ssh + "/authorized_keys");
       },
       {kKeyB}, "/home/alice/.ssh/authorized_keys: file has 2 links, want 1"},
      {"FIFO at authorized_keys",
       [](const std::string& ssh, const std::string&) {
         std::filesystem::create_directories(ssh);
         // O_NONBLOCK lets a read-only open of a FIFO return at once although nobody writes to it;
         // the type check after fstat then refuses it.
         ASSERT_EQ(::mkfifo((ssh + "/authorized_keys").c_str(), 0600), 0);
       },
       {kKeyB}, "/home/alice/.ssh/authorized_keys: not a regular file"},
      {"directory at authorized_keys",
       [](const std::string& ssh, const std::string&) {
         // A directory opens without error under O_RDONLY, so it too is turned away by the
         // regular-file check and not by open.
         std::filesystem::create_directories(ssh + "/authorized_keys");
       },
       {kKeyB}, "/home/alice/.ssh/authorized_keys: not a regular file"},
      {"a line too long in the key file",
       [](const std::string& ssh, const std::string&) {
         std::filesystem::create_directories(ssh);
         // The file itself passes every check of openKeyFile and is well under the size cap. It
         // fails one step later, when ScanLines meets a line of 65536 bytes, still before any
         // replacement begins.
         WriteText(ssh + "/authorized_keys", std::string(65536, 'x') + "\n");
       },
       {kKeyB}, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(scratch_.path() + "/home");
    std::filesystem::remove_all(victim_dir);
    // The victim is rebuilt for every row, so its link count is back to 1 and a change made in one
    // row cannot hide in the next.
    std::filesystem::create_directories(victim_dir);
    WriteText(victim, std::string(kKeyA) + "\n");
    c.arrange(ssh_, victim_dir);
    const std::string want =
        c.want == nullptr ? "line too long: 65536 bytes or more"
                          : "open " + scratch_.path() + c.want;
    ::alarm(10);  // a FIFO opened for reading must not hang the test
    EXPECT_EQ(Message(addAuthorizedKeys(platform::Machine(), account_, c.keys)), want);
    ::alarm(0);
    EXPECT_EQ(testing::ReadTextIfAny(victim), std::string(kKeyA) + "\n");
    EXPECT_EQ(Stat(victim).st_uid, 0u);
    EXPECT_EQ(Stat(victim_dir).st_uid, 0u);
    // Calls lstat directly because the key file may be a link, a FIFO or a directory here, and
    // only a regular one can be read back. In the first row this path leads through the .ssh link
    // to the victim itself.
    struct stat st {};
    if (::lstat(file_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      EXPECT_EQ(st.st_uid, 0u);
      EXPECT_EQ(testing::ReadTextIfAny(file_)->find(kKeyB), std::string::npos);
    }
  }
}

TEST_F(AuthorizedKeysTest, EntryThatWouldBreakTheFileAppendsNothing) {
  static const struct {
    const char* name;
    Keys keys;
    const char* want;
  } kCases[] = {
      {"line feed inside", {kKeyA, "ssh-ed25519 BBBB\nssh-rsa CCCC"},
       "ssh_authorized_keys entry 2 holds a line feed, a carriage return or a "
       "NUL byte"},
      {"carriage return inside", {"ssh-ed25519 BBBB\rx"},
       "ssh_authorized_keys entry 1 holds a line feed, a carriage return or a "
       "NUL byte"},
      {"NUL byte inside", {std::string("ssh-ed25519 BB\0BB", 17)},
       "ssh_authorized_keys entry 1 holds a line feed, a carriage return or a "
       "NUL byte"},
      // A line that the next read of the file would refuse, blocking every
      // later change of the keys.
      {"a key line of 64 KiB", {"ssh-rsa " + std::string(65528, 'A')},
       "ssh_authorized_keys entry 1 is 65536 bytes long; a key line must be "
       "shorter than 65536 bytes"},
      {"a key line of 70017 bytes", {kKeyA, "  ssh-rsa " + std::string(70009, 'A') + " \t"},
       "ssh_authorized_keys entry 2 is 70017 bytes long; a key line must be "
       "shorter than 65536 bytes"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // checkKeys goes through the whole list before MkdirAll runs. In rows where a good key
    // precedes the bad one, the good key is therefore not written either, and even the home
    // directory stays absent.
    EXPECT_EQ(Message(addAuthorizedKeys(platform::Machine(), account_, c.keys)), c.want);
    EXPECT_FALSE(std::filesystem::exists(home_));
  }
  // Line breaks at either end are white space and trimmed away.
  ASSERT_EQ(Message(addAuthorizedKeys(platform::Machine(), account_, {"\r\n" + std::string(kKeyA) + "\r\n"})), "");
  // The check looks at the trimmed entry, and the same trimmed text is what gets written, so the
  // surrounding CRLF neither fails the call nor reaches the file.
  EXPECT_EQ(testing::ReadTextIfAny(file_), std::string(kKeyA) + "\n");

  // The longest line a later read takes is appended, and read back.
  const std::string longest = "ssh-rsa " + std::string(65527, 'A');
  // "ssh-rsa " is 8 bytes, so 65527 more make 65535, one below the limit. The row above with 65528
  // reaches 65536 exactly and is refused, since the comparison is "at least".
  ASSERT_EQ(Message(addAuthorizedKeys(platform::Machine(), account_, {longest})), "");
  // Adding a second key forces the file to be read and split again, which would fail if the long
  // line just written were beyond what ScanLines takes.
  ASSERT_EQ(Message(addAuthorizedKeys(platform::Machine(), account_, {kKeyB})), "");
  EXPECT_EQ(testing::ReadTextIfAny(file_),
            std::string(kKeyA) + "\n" + longest + "\n" + kKeyB + "\n");
}

// The key file lies in the account's own home: one of any size is refused
// without being read whole, and the merge never grows one beyond what it
// reads.
TEST_F(AuthorizedKeysTest, KeyFileSizeIsCapped) {
  const std::string line = std::string(kKeyA) + " filler\n";
  // Rounds the limit down to whole lines. The 41-byte key and the 8 bytes of " filler" with its
  // line feed make 49; 4194304 / 49 is 85598 whole lines, or 4194302 bytes, two below the limit.
  const std::size_t almost_full = kMaxKeyFileBytes / line.size() * line.size();
  static const struct {
    const char* name;
    off_t sparse_size;     // > 0: a file of that many zero bytes
    bool almost_full;      // lines up to just below the limit
    Keys keys;
    std::string want;      // after the file's path
  } kCases[] = {
      {"a sparse file of 1 GiB", off_t{1} << 30, false, {kKeyB},
       ": file larger than 4194304 bytes"},
      {"one byte beyond the limit", off_t{kMaxKeyFileBytes} + 1, false, {kKeyB},
       ": file larger than 4194304 bytes"},
      {"an append that would cross the limit", 0, true,
       {"ssh-ed25519 " + std::string(200, 'C')},
       " would make it larger than 4194304 bytes"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(scratch_.path() + "/home");
    std::filesystem::create_directories(ssh_);
    std::string before;
    if (c.sparse_size > 0) {
      WriteText(file_, "");
      // truncate extends the file without writing data, so a size of 1 GiB costs almost no disk
      // space while the reader still sees that many bytes.
      ASSERT_EQ(::truncate(file_.c_str(), c.sparse_size), 0);
    } else if (c.almost_full) {
      for (std::size_t n = 0; n < almost_full; n += line.size()) {
        // Overwrites the start of each line with its offset, so the lines have different
        // identities but keep their length. At n = 49 the line begins "49h-ed25519" in place of
        // "ssh-ed25519".
        before += std::to_string(n) + line.substr(std::to_string(n).size());
      }
      WriteText(file_, before);
    }
    const std::string got = Message(addAuthorizedKeys(platform::Machine(), account_, c.keys));
    if (c.almost_full) {
      // 213 is 12 bytes of "ssh-ed25519 ", 200 of key data and one line feed. Added to 4194302 it
      // passes the limit, and the sum is checked before the replacement starts, so the old content
      // is intact.
      EXPECT_EQ(got, "adding 213 bytes to " + file_ + c.want);
      EXPECT_EQ(testing::ReadTextIfAny(file_), before);
    } else {
      EXPECT_EQ(got, "read " + file_ + c.want);
      EXPECT_EQ(Stat(file_).st_size, c.sparse_size);
    }
    // Both refusals come before the key file's chown, so its owner is unchanged, although .ssh has
    // already been handed over by then.
    EXPECT_EQ(Stat(file_).st_uid, 0u);
  }
}

// .ssh is created before ownership is set, so it exists when the group id is refused. The valid
// user id must not have been applied to it, and the error ends the call before the key file is
// opened.
TEST_F(AuthorizedKeysTest, BadIdsLeaveOwnersAlone) {
  Account bad = account_;
  bad.gid = static_cast<gid_t>(-1);
  EXPECT_EQ(Message(addAuthorizedKeys(platform::Machine(), bad, {kKeyA})), "invalid group id \"4294967295\"");
  EXPECT_EQ(Stat(ssh_).st_uid, 0u);
  EXPECT_FALSE(std::filesystem::exists(file_));
}

// Apply with useradd and chpasswd as stubs. PATH holds only the stub
// directory, so the machine's own programs can never run from here.
// A lock of the user database that a power cut left, older than this boot,
// goes; one taken since, a link or a directory there, stays.
TEST(StaleLocksTest, OnlyRegularLocksFromBeforeTheBootGo) {
  ScratchDir root_dir;
  const std::string etc = root_dir.path() + "/etc";
  std::filesystem::create_directories(etc);
  const time_t boot = 1'000'000'000;
  // Sets the modification time explicitly, because removeStaleLocks judges a lock by that alone;
  // it does not read the process id written here. In the array, the first time is the access time
  // and the second the modification time.
  auto lock = [&](const std::string& name, time_t mtime) {
    WriteText(etc + "/" + name, "217");
    const timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (etc + "/" + name).c_str(), times, 0), 0);
  };
  lock("passwd.lock", boot - 60);
  lock("subgid.lock", boot - 1);
  // The edge of the rule: a lock dated exactly at the boot second counts as taken since the boot
  // and stays, while one a second older goes.
  lock("group.lock", boot);
  lock("shadow.lock", boot + 60);
  lock("passwd", boot - 60);  // not a lock
  // The target is a regular file older than the boot, so a check that followed the link would take
  // it for a stale lock. Looking at the link itself keeps it.
  ASSERT_EQ(::symlink("passwd", (etc + "/gshadow.lock").c_str()), 0);
  std::filesystem::create_directory(etc + "/subuid.lock");
  // The root is the scratch directory, so the "/etc" passed below resolves inside it and the
  // machine's own locks are out of reach.
  auto root = platform::Root::Open(root_dir.path());
  ASSERT_TRUE(root.has_value());
  removeStaleLocks(*root, "/etc", boot);
  for (const char* gone : {"passwd.lock", "subgid.lock"}) {
    EXPECT_FALSE(std::filesystem::exists(etc + "/" + gone)) << gone;
  }
  for (const char* kept : {"group.lock", "shadow.lock", "passwd", "subuid.lock"}) {
    EXPECT_TRUE(std::filesystem::exists(etc + "/" + kept)) << kept;
  }
  // exists() would follow the link and report on passwd, so the link is asked for by its own type.
  EXPECT_TRUE(std::filesystem::is_symlink(etc + "/gshadow.lock"));
  EXPECT_LT(bootTime(), ::time(nullptr));
}

// One scratch directory serves as the whole PATH and holds the stubs, their canned output and
// their logs. It is declared before path_, which reads its name when constructed.
class ApplyTest : public ::testing::Test {
 protected:
  // A stub that appends its arguments and its standard input to NAME.log,
  // prints output and exits with status.
  void Stub(const std::string& name, int status, const std::string& output) {
    const std::string log = "'" + scratch_.path() + "/" + name + ".log'";
    WriteText(scratch_.path() + "/" + name + ".out", output);
    // cat is called by its absolute path because PATH leads only to the stubs. The canned output
    // goes through a file, so it needs no shell quoting, and standard input is logged apart from
    // the arguments, which lets a test see which way a hash travelled.
    testing::WriteScript(scratch_.path(), name,
                         "printf 'args: %s\\nstdin: ' \"$*\" >> " + log + "\n"
                         "/bin/cat >> " + log + "\n"
                         "/bin/cat '" + scratch_.path() + "/" + name + ".out'\n"
                         "exit " + std::to_string(status) + "\n");
  }
  // Reading a log also removes it, so the next read shows only later runs. A program that was not
  // started gives the empty string, which the tables below use to demand that it did not run.
  std::string Log(const std::string& name) {
    std::string log = testing::ReadText(scratch_.path() + "/" + name + ".log");
    std::filesystem::remove(scratch_.path() + "/" + name + ".log");
    return log;
  }

  ScratchDir scratch_;
  testing::ScopedEnv path_{"PATH", scratch_.path()};
};

TEST_F(ApplyTest, StepsAndFailureChains) {
  const std::string kHash = "$6$salt$hash";
  // Must not name a real account: the lookups use the machine's own database, and the stub useradd
  // creates nothing, so even a successful run is followed by a failed second lookup.
  const std::string kMissing = "bw-no-such-user";
  const Keys kBadKeys = {kKeyA, "x\ny"};  // the merge fails before any change
  struct Case {
    const char* name;
    std::string default_user;
    std::optional<UserData> next;
    std::optional<UserData> prev;
    bool stubs;
    int useradd_status;
    int chpasswd_status;
    // The expected error, empty for success; the two fields after it are the expected logs, empty
    // when the program must not have been started.
    std::string want;
    std::string want_useradd;
    std::string want_chpasswd;
  };
  // The bad key list doubles as a probe. Reaching the merge yields its entry 2 error, so a row
  // with that list and another result proves the merge was not reached. It also keeps root's real
  // home untouched, because the list is refused before any directory is made.
  const Case kCases[] = {
      {"absent user data", "root", std::nullopt, UserData{.User = "x"}, true, 0, 0,
       "", "", ""},
      {"existing account, new hash on standard input only", "1000",
       UserData{.Password = kHash, .User = "root"}, std::nullopt, true, 0, 0, "",
       "", "args: -e\nstdin: root:" + kHash + "\n"},
      {"hash unchanged, keys unchanged: nothing runs", "1000",
       UserData{.Password = kHash, .SSHAuthorizedKeys = kBadKeys, .User = "root"},
       UserData{.Password = kHash, .SSHAuthorizedKeys = kBadKeys}, true, 0, 0,
       "", "", ""},
      {"hash removed: the password is left alone", "0", UserData{},
       UserData{.Password = kHash}, true, 0, 0, "", "", ""},
      {"chpasswd fails: keys not merged", "0",
       UserData{.Password = kHash, .SSHAuthorizedKeys = kBadKeys}, std::nullopt,
       true, 0, 1, "user root: setting password: chpasswd: exit status 1: out\n",
       "", "args: -e\nstdin: root:" + kHash + "\n"},
      {"key merge fails", "0",
       UserData{.Password = kHash, .SSHAuthorizedKeys = kBadKeys},
       UserData{.Password = kHash}, true, 0, 0,
       "user root: adding ssh keys: ssh_authorized_keys entry 2 holds a line "
       "feed, a carriage return or a NUL byte",
       "", ""},
      {"useradd fails", kMissing, UserData{.Password = kHash}, std::nullopt, true,
       3, 0, "user " + kMissing + ": useradd: exit status 3: out\n",
       "args: -m " + kMissing + "\nstdin: ", ""},
      {"account still missing after useradd", "1000",
       UserData{.Password = kHash, .User = kMissing}, std::nullopt, true, 0, 0,
       "user " + kMissing + ": user: unknown user " + kMissing,
       "args: -m " + kMissing + "\nstdin: ", ""},
      {"a user of digits is a name", "0", UserData{.User = "3999999999"},
       std::nullopt, true, 0, 0,
       "user 3999999999: user: unknown user 3999999999",
       "args: -m 3999999999\nstdin: ", ""},
      {"useradd cannot be found", kMissing, UserData{}, std::nullopt, false, 0, 0,
       "user " + kMissing + ": useradd: exec: \"useradd\": executable file not "
       "found in $PATH: ",
       "", ""},
      {"numeric default user without an account: no useradd", "3999999999",
       UserData{.Password = kHash}, std::nullopt, true, 0, 0,
       "resolving default-user uid 3999999999: user: unknown userid 3999999999",
       "", ""},
      {"name read as an option", "1000", UserData{.User = "-o"}, std::nullopt, true,
       0, 0, "user \"-o\": a user name must not begin with \"-\"", "", ""},
      {"colon in the name", "a:0:0::/:/bin/sh", UserData{}, std::nullopt, true, 0, 0,
       "user \"a:0:0::/:/bin/sh\": a user name must not hold \":\", a line feed, "
       "a carriage return or a NUL byte",
       "", ""},
      {"line feed in the name", "1000", UserData{.User = "a\nroot"}, std::nullopt,
       true, 0, 0,
       "user \"a\\nroot\": a user name must not hold \":\", a line feed, a "
       "carriage return or a NUL byte",
       "", ""},
      {"line feed in the hash: refused before useradd", "1000",
       UserData{.Password = "$6$x\nroot:$6$y", .User = kMissing}, std::nullopt,
       true, 0, 0,
       "user " + kMissing + ": a password hash must not hold \":\", a line feed, "
       "a carriage return or a NUL byte",
       "", ""},
      {"control characters in the name are shown escaped", "1000",
       UserData{.User = "bw-no\x1b[2Kuser"}, std::nullopt, true, 3, 0,
       "user \"bw-no\\x1b[2Kuser\": useradd: exit status 3: out\n",
       "args: -m bw-no\x1b[2Kuser\nstdin: ", ""},
      {"and in the hash check", "1000",
       UserData{.Password = "$6$x:0", .User = "a\ab"}, std::nullopt, true, 0, 0,
       "user \"a\\ab\": a password hash must not hold \":\", a line feed, a "
       "carriage return or a NUL byte",
       "", ""},
      {"colon in the hash", "1000",
       UserData{.Password = "$6$x:0:99999", .User = "root"}, std::nullopt, true, 0,
       0,
       "user root: a password hash must not hold \":\", a line feed, a carriage "
       "return or a NUL byte",
       "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Clears the stubs of the previous row; otherwise the row without stubs would still find a
    // useradd on PATH.
    std::filesystem::remove(scratch_.path() + "/useradd");
    std::filesystem::remove(scratch_.path() + "/chpasswd");
    if (c.stubs) {
      Stub("useradd", c.useradd_status, "out\n");
      Stub("chpasswd", c.chpasswd_status, "out\n");
    }
    builtinBackend backend(c.default_user);
    // Apply removes stale locks from this directory and syncs it after chpasswd, so it is pointed
    // away from the real /etc.
    backend.userDatabaseDir = scratch_.path();
    // No sudo here: the administrator's default rule is left out.
    backend.sudoersConfig = scratch_.path() + "/sudoers";
    Result<void> r = backend.Apply(c.next ? &*c.next : nullptr,
                                   c.prev ? &*c.prev : nullptr);
    EXPECT_EQ(Message(r), c.want);
    // Checked for failing rows too: the logs tell whether an error came before a program ran or
    // from the program itself.
    EXPECT_EQ(Log("useradd"), c.want_useradd);
    EXPECT_EQ(Log("chpasswd"), c.want_chpasswd);
  }
}

// An account that useradd left without its home (the power went between
// the account database and the home) gets the home useradd -m would have
// made; an account with its home, or with none named, is left alone.
TEST_F(ApplyTest, EnsureHomeMakesOnlyAMissingHome) {
  const std::string home = scratch_.path() + "/home/alice";
  static const struct {
    const char* name;
    bool home_exists;
    bool no_home;
    int status;
    const char* want;  // the error
    bool made;
  } kCases[] = {
      {"home missing", false, false, 0, "", true},
      {"home there", true, false, 0, "", false},
      {"no home named", false, true, 0, "", false},
      {"mkhomedir_helper fails", false, false, 4, "mkhomedir_helper: exit status 4: out\n", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(scratch_.path() + "/home");
    if (c.home_exists) std::filesystem::create_directories(home);
    Stub("mkhomedir_helper", c.status, "out\n");
    const Account account{.name = "alice", .uid = 4242, .gid = 4343,
                          .home = c.no_home ? "" : home};
    // Starts false so that the failing row can show that the flag is set only after the helper has
    // succeeded.
    bool made = false;
    EXPECT_EQ(Message(ensureHome(platform::Machine(), "alice", account, &made)), c.want);
    EXPECT_EQ(made, c.made);
    // The helper is expected to run in the failing row as well. The stub makes no directory, so
    // the first row also shows that exit status 0 is taken as success without looking for the home
    // again.
    EXPECT_EQ(Log("mkhomedir_helper"),
              c.home_exists || c.no_home ? "" : "args: alice\nstdin: ");
  }
}

// What chpasswd or useradd wrote is synced before Apply succeeds, and only
// when one of them ran: the sync of a database directory that is not there
// fails the first pass below and is never tried by the second.
TEST_F(ApplyTest, SyncsTheUserDatabaseOnlyAfterItsProgramsRan) {
  Stub("useradd", 0, "");
  Stub("chpasswd", 0, "");
  const std::string missing = scratch_.path() + "/no-etc";
  builtinBackend backend("0");
  backend.userDatabaseDir = missing;
  const UserData next{.Password = "$6$salt$hash"};
  // root exists, so only chpasswd runs, and its success marks the database as changed. That leads
  // to the sync of the single directory, whose failure is wrapped with the account's name.
  EXPECT_EQ(Message(backend.Apply(&next, nullptr)),
            "user root: open " + missing + ": No such file or directory");
  // With prev equal to next the hash counts as already applied, so no program runs, the database
  // is not marked as changed and the missing directory is not opened.
  EXPECT_EQ(Message(backend.Apply(&next, &next)), "");
  EXPECT_EQ(Log("useradd"), "");
}

}  // namespace
}  // namespace bootwright::backend::user
