// SPDX-License-Identifier: Apache-2.0
#include "internal/platform/dirs.h"
#include "internal/platform/fd.h"
#include "internal/platform/read.h"
#include "internal/platform/replace.h"
#include "internal/platform/root.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/platform/testing.h"

namespace bootwright::platform {
namespace {

// Runs the file operations on real files in a temporary directory and checks what is left on disk:
// content, mode, owner, links and directory listings. Tests take their paths from the fixture,
// call one operation, then look at the result with other operations or with plain system calls.
// Failures are compared by message and errno, since callers see both. The replacement tests also
// list the directory afterwards, because a leftover temporary file would not show in the target's
// content. Some tests change process-wide state such as the umask, TMPDIR or a file size limit, so
// their steps depend on order.
class FilesTest : public testing::TempDirTest {
 protected:
  // Uses lstat, so a symbolic link reports its own mode and not its target's. The mask drops the
  // file type and keeps the permission, set-id and sticky bits.
  static mode_t Mode(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  // Under 022 the modes these tests ask for (0644, 0755, 0700, 0600) come out unchanged, so the
  // expected values do not depend on the umask the test program was started with.
  testing::ScopedUmask umask_{022};
};

TEST_F(FilesTest, WriteFileCreatesTruncatesAndKeepsModeAndSymlink) {
  const std::string f = Path("f");
  ASSERT_TRUE(WriteFile(f, "a long first content\n", 0644));
  EXPECT_EQ(Mode(f), 0644u);
  EXPECT_EQ(ReadFile(f).value(), "a long first content\n");

  // 0600 differs from the 0644 passed next, which shows that the mode argument counts only when
  // the file is created. The second text is shorter than the first, so without truncation the tail
  // of the old one would remain.
  ASSERT_EQ(::chmod(f.c_str(), 0600), 0);
  ASSERT_TRUE(WriteFile(f, "short\n", 0644));
  EXPECT_EQ(ReadFile(f).value(), "short\n");
  EXPECT_EQ(Mode(f), 0600u);

  const std::string link = Path("link");
  ASSERT_EQ(::symlink(f.c_str(), link.c_str()), 0);
  ASSERT_TRUE(WriteFile(link, "through the link\n", 0644));
  EXPECT_EQ(ReadFile(f).value(), "through the link\n");
  struct stat st;
  // lstat looks at the link itself: still being a link proves that the write went through it and
  // did not put a regular file in its place.
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  // The umask applies on creation.
  ::umask(077);
  // 0644 less the umask 077 leaves 0600.
  ASSERT_TRUE(WriteFile(Path("g"), "", 0644));
  EXPECT_EQ(Mode(Path("g")), 0600u);
}

// EXPECT does not stop the caller, so a call that unexpectedly succeeds still needs a value to
// return. The placeholder matches no wanted message, and the comparison in the loop then names the
// case that went wrong.
template <class T>
Error ErrorOf(const Result<T>& r) {
  EXPECT_FALSE(r.has_value());
  return r ? Error("(no error)") : r.error();
}

TEST_F(FilesTest, ErrorsNameTheOperationAndPathAndKeepErrno) {
  const std::string file = Path("file");
  ASSERT_TRUE(WriteFile(file, "0123456789", 0644));
  // The parent "no" is missing as well, so even the calls that create files fail here with ENOENT.
  const std::string missing = Path("no/such");
  // Every operation runs while this table is being built, in the order listed and before the loop
  // starts. All of them are meant to fail, so file must still be as written when a later row uses
  // it.
  const struct {
    const char* name;
    Error got;
    std::string want;
    bool not_exist;
  } kCases[] = {
      {"read missing", ErrorOf(ReadFile(missing)),
       "open " + missing + ": No such file or directory", true},
      {"read too large", ErrorOf(ReadFile(file, 9)),
       "read " + file + ": file larger than 9 bytes", false},
      {"read a directory", ErrorOf(ReadFile(dir_)),
       "read " + dir_ + ": Is a directory", false},
      {"write into missing directory", ErrorOf(WriteFile(missing, "x", 0644)),
       "open " + missing + ": No such file or directory", true},
      {"write below a file", ErrorOf(WriteFile(file + "/x", "x", 0644)),
       "open " + file + "/x: Not a directory", false},
      {"mkdir over a file", ErrorOf(MkdirAll(file, 0755)),
       "mkdir " + file + ": Not a directory", false},
      {"mkdir below a file", ErrorOf(MkdirAll(file + "/a/b", 0755)),
       "mkdir " + file + ": Not a directory", false},
      {"rename missing", ErrorOf(Rename(missing, file)),
       "rename " + missing + " " + file + ": No such file or directory", true},
      {"sync missing directory", ErrorOf(SyncDir(missing)),
       "open " + missing + ": No such file or directory", true},
      {"remove below a file", ErrorOf(RemoveAll(file + "/x")),
       "open " + file + ": Not a directory", false},
      {"remove dot", ErrorOf(RemoveAll(dir_ + "/.")),
       "RemoveAll " + dir_ + "/.: Invalid argument", false},
      {"list missing", ErrorOf(ListDir(missing)),
       "open " + missing + ": No such file or directory", true},
      {"list a file", ErrorOf(ListDir(file)), "open " + file + ": Not a directory", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got.message(), c.want);
    // ENOTDIR does not count as "does not exist", although nothing is at file + "/x" either: only
    // the rows whose reason is ENOENT expect true.
    EXPECT_EQ(c.got.IsNotExist(), c.not_exist);
  }
  // The limit is inclusive: ten bytes pass with a limit of 10, while the table's limit of 9
  // refuses them. The content also shows that the failed writes, mkdirs, rename and removal left
  // the file alone.
  EXPECT_EQ(ReadFile(file, 10).value(), "0123456789");
}

// A limited read stops one byte past the limit: what lies beyond is never
// read (here it stays in the pipe).
TEST_F(FilesTest, ReadAllReadsNothingBeyondTheLimit) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string text(1000, 'x');
  // A thousand bytes fit in the pipe's buffer, so this write returns although nobody is reading
  // yet.
  ASSERT_EQ(::write(fds[1], text.data(), text.size()), 1000);
  ::close(fds[1]);
  auto r = ReadAll(fds[0], "pipe", 10);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "read pipe: file larger than 10 bytes");
  char rest[1000];
  // Of the 1000 bytes ReadAll took 11, the limit of 10 and the one byte that proves there is more,
  // so 989 are left.
  EXPECT_EQ(::read(fds[0], rest, sizeof rest), 989);
  ::close(fds[0]);
}

// A text larger than a pipe holds goes through in several writes; a
// failure names the path it was given and the system's reason.
TEST_F(FilesTest, WriteAllWritesEverythingOrNamesTheFailure) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // 1 << 20 is 1 MiB, well above the 64 KiB a Linux pipe holds by default.
  const std::string text(1 << 20, 'x');
  std::string got;
  // The reader has to run at the same time: with nobody emptying the pipe, WriteAll would block
  // for good once it was full.
  std::thread reader([&] {
    Result<std::string> r = ReadAll(fds[0], "pipe");
    got = r ? *r : r.error().message();
  });
  Result<void> written = WriteAll(fds[1], "pipe", text);
  ::close(fds[1]);
  // The write end is closed before the join because ReadAll returns only at end of file. The
  // result of the write is asserted after the join, since a fatal assertion returning earlier
  // would destroy a thread still joinable and end the whole program.
  reader.join();
  ::close(fds[0]);
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(got.size(), text.size());
  EXPECT_EQ(got, text);

  // Linux fails every write to /dev/full with ENOSPC, which stands in for a full disk.
  UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full);
  EXPECT_EQ(ErrorOf(WriteAll(full.get(), "/dev/full", "x")).message(),
            "write /dev/full: No space left on device");
  EXPECT_EQ(ErrorOf(WriteAll(-1, "nowhere", "x")).message(),
            "write nowhere: Bad file descriptor");
  // Empty data succeeds even on descriptor -1, where a write call would give EBADF: with nothing
  // to write, no call is made.
  EXPECT_TRUE(WriteAll(-1, "nowhere", ""));
}

TEST_F(FilesTest, MkdirAllCreatesParentsWithMode) {
  // The doubled and the trailing slash must not produce extra elements or an error.
  const std::string deep = Path("a/b//c/");
  ASSERT_TRUE(MkdirAll(deep, 0700));
  EXPECT_EQ(Mode(Path("a")), 0700u);
  EXPECT_EQ(Mode(Path("a/b/c")), 0700u);
  // Existing directories are fine and keep their mode.
  ASSERT_TRUE(MkdirAll(Path("a/b/c"), 0755));
  // Only d is new here, so only d gets 0755; a/b exists and keeps its 0700.
  ASSERT_TRUE(MkdirAll(Path("a/b/d"), 0755));
  EXPECT_EQ(Mode(Path("a/b")), 0700u);
  EXPECT_EQ(Mode(Path("a/b/d")), 0755u);
  // A symbolic link to a directory counts as a directory.
  ASSERT_EQ(::symlink("a", Path("l").c_str()), 0);
  ASSERT_TRUE(MkdirAll(Path("l/e"), 0755));
  // The directory made as l/e is found as a/e, so the link was walked through and not replaced.
  EXPECT_TRUE(Exists(Path("a/e")));
}

TEST_F(FilesTest, MkdirTempInTmpdir) {
  const char* old = std::getenv("TMPDIR");
  // The value is copied because the setenv calls below may invalidate the pointer from getenv.
  // Afterwards old only tells whether the variable was set at all.
  std::string saved = old ? old : "";
  // The trailing slash shows two things: TempDir gives the variable back unchanged, while the
  // paths MkdirTemp builds from it hold a single slash.
  ASSERT_EQ(::setenv("TMPDIR", (dir_ + "/").c_str(), 1), 0);
  EXPECT_EQ(TempDir(), dir_ + "/");
  Result<std::string> a = MkdirTemp("bootwright-*");
  Result<std::string> b = MkdirTemp("bootwright-*");
  ASSERT_TRUE(a) << a.error().message();
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_NE(*a, *b);
  for (const std::string& d : {*a, *b}) {
    SCOPED_TRACE(d);
    // rfind with position 0 can match only at the start, so this is a prefix test. The size check
    // after it makes sure the "*" became at least one character.
    EXPECT_EQ(d.rfind(dir_ + "/bootwright-", 0), 0u);
    EXPECT_GT(d.size(), (dir_ + "/bootwright-").size());
    EXPECT_EQ(Mode(d), 0700u);
  }
  Result<std::string> c = MkdirTemp("x/*");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), "mkdirtemp x/*: pattern contains path separator");
  c = MkdirTemp("x*.d");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), "mkdirtemp x*.d: pattern has text after *");

  // A temporary directory that does not exist is an error, and MkdirTemp does not create it.
  ASSERT_EQ(::setenv("TMPDIR", Path("gone").c_str(), 1), 0);
  c = MkdirTemp("bootwright-*");
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().IsNotExist());

  ASSERT_EQ(::setenv("TMPDIR", "", 1), 0);
  EXPECT_EQ(TempDir(), "/tmp");
  ASSERT_EQ(::unsetenv("TMPDIR"), 0);
  EXPECT_EQ(TempDir(), "/tmp");
  if (old) ::setenv("TMPDIR", saved.c_str(), 1);
}

TEST_F(FilesTest, RemoveAllRemovesTreeWithoutFollowingLinks) {
  // The links in the tree lead here. Following any of them would delete keep/file, which is
  // checked at the end.
  const std::string outside = Path("outside");
  ASSERT_TRUE(MkdirAll(outside + "/keep", 0755));
  ASSERT_TRUE(WriteFile(outside + "/keep/file", "x", 0644));

  const std::string tree = Path("tree");
  ASSERT_TRUE(MkdirAll(tree + "/a/b/c", 0755));
  ASSERT_TRUE(WriteFile(tree + "/a/f", "x", 0644));
  ASSERT_TRUE(WriteFile(tree + "/a/b/c/g", "x", 0644));
  ASSERT_TRUE(MkdirAll(tree + "/empty", 0755));
  // Mode 0500 allows listing a/b and entering it but not removing its entries, so for an ordinary
  // user c cannot be unlinked, though g inside c can.
  ASSERT_EQ(::chmod((tree + "/a/b").c_str(), 0500), 0);  // read-only directory
  ASSERT_EQ(::symlink(outside.c_str(), (tree + "/dirlink").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/keep/file").c_str(), (tree + "/filelink").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (tree + "/dangling").c_str()), 0);

  // A link given as the path itself is removed, not what it points to.
  ASSERT_EQ(::symlink(outside.c_str(), Path("toplink").c_str()), 0);
  ASSERT_TRUE(RemoveAll(Path("toplink")));
  // Exists follows links and outside is still there, so false means that the link itself is gone.
  EXPECT_FALSE(Exists(Path("toplink")));

  // Root is not held back by the directory's mode, so the failure can be provoked only as another
  // user.
  if (::geteuid() != 0) {
    // Without write permission on a/b its contents cannot go; the rest does.
    Result<void> r = RemoveAll(tree + "/");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "unlinkat " + tree + "/a/b/c: Permission denied");
    // One branch that cannot be removed does not keep its sibling from going, and the error still
    // names the entry that failed.
    EXPECT_FALSE(Exists(tree + "/empty"));
    ASSERT_EQ(::chmod((tree + "/a/b").c_str(), 0755), 0);
  }
  ASSERT_TRUE(RemoveAll(tree + "/"));
  EXPECT_FALSE(Exists(tree));
  EXPECT_TRUE(Exists(outside + "/keep/file"));

  // Missing paths, also below missing directories, are fine.
  EXPECT_TRUE(RemoveAll(tree));
  EXPECT_TRUE(RemoveAll(Path("no/such/dir")));
  EXPECT_TRUE(RemoveAll(""));
}

// Every name but "." and "..", sorted, also through a link to the directory
// (as /sys/class/net's entries are).
TEST_F(FilesTest, ListDirGivesSortedNames) {
  ASSERT_TRUE(MkdirAll(Path("d/sub"), 0755));
  for (const char* name : {"b", "a", ".hidden", "c10", "c9"}) {
    ASSERT_TRUE(WriteFile(Path("d/") + name, "", 0644));
  }
  ASSERT_EQ(::symlink("d", Path("link").c_str()), 0);
  // Names sort by byte value: "." comes before the letters, and "c10" before "c9" because "1" is
  // less than "9". Numbers in names are not compared as numbers.
  const std::vector<std::string> want = {".hidden", "a", "b", "c10", "c9", "sub"};
  EXPECT_EQ(ListDir(Path("d")).value(), want);
  EXPECT_EQ(ListDir(Path("link")).value(), want);
  // An empty directory gives an empty list, not an error.
  EXPECT_EQ(ListDir(Path("d/sub")).value(), std::vector<std::string>{});
}

TEST_F(FilesTest, ExistsFollowsLinks) {
  ASSERT_EQ(::symlink("nowhere", Path("dangling").c_str()), 0);
  ASSERT_EQ(::symlink(dir_.c_str(), Path("good").c_str()), 0);
  // The link is there but its target is not, and the query is about the target.
  EXPECT_FALSE(Exists(Path("dangling")));
  EXPECT_TRUE(Exists(Path("good")));
  EXPECT_FALSE(Exists(Path("missing")));
}

TEST_F(FilesTest, RenameAndSyncDir) {
  ASSERT_TRUE(WriteFile(Path("a"), "new", 0600));
  // The target exists beforehand, so this also covers a rename that replaces a file.
  ASSERT_TRUE(WriteFile(Path("b"), "old", 0644));
  ASSERT_TRUE(Rename(Path("a"), Path("b")));
  ASSERT_TRUE(SyncDir(dir_));
  EXPECT_EQ(ReadFile(Path("b")).value(), "new");
  EXPECT_FALSE(Exists(Path("a")));
}

TEST_F(FilesTest, ReplaceFileCreatesAndReplacesWhole) {
  const std::string f = Path("f");
  ASSERT_TRUE(ReplaceFile(f, "first\n", 0644));
  EXPECT_EQ(ReadFile(f).value(), "first\n");
  EXPECT_EQ(Mode(f), 0644u);

  // A reader that has the old file open keeps reading the old content: the
  // new one is a new file renamed over it, not the old one rewritten.
  ASSERT_EQ(::chmod(f.c_str(), 0640), 0);
  UniqueFd reader(::open(f.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(reader);
  ASSERT_TRUE(ReplaceFile(f, "second, longer\n", 0644));
  EXPECT_EQ(ReadFile(f).value(), "second, longer\n");
  // The rename took the old file's name away, but the open descriptor keeps that file alive, so
  // its full content can still be read.
  EXPECT_EQ(ReadAll(reader.get(), f).value(), "first\n");
  // The 0640 set above wins over the 0644 passed in: with a file to replace, the mode argument is
  // not used.
  EXPECT_EQ(Mode(f), 0640u);
  // The listing holds the target alone, so both temporary files were renamed away.
  EXPECT_EQ(testing::DirNames(dir_), std::vector<std::string>{"f"});

  // The umask applies to a new file.
  ::umask(077);
  ASSERT_TRUE(ReplaceFile(Path("g"), "", 0644));
  EXPECT_EQ(Mode(Path("g")), 0600u);
}

TEST_F(FilesTest, ReplaceFileKeepsTheOwnerAndSetIdBits) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  const std::string f = Write("f", "old\n");
  // User and group differ, so swapping the two would be noticed. chmod comes after chown because
  // chown(2) can clear the set-id bits.
  ASSERT_EQ(::chown(f.c_str(), 1234, 5678), 0);
  ASSERT_EQ(::chmod(f.c_str(), 02751), 0);
  ASSERT_TRUE(ReplaceFile(f, "new\n", 0644));
  struct stat st;
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 5678u);
  // 02751 is the set-group-ID bit with rwxr-x--x; it differs from the requested 0644 and cannot
  // come from a default.
  EXPECT_EQ(st.st_mode & 07777, 02751u);
}

TEST_F(FilesTest, ReplaceFileGoesThroughSymbolicLinks) {
  ASSERT_TRUE(std::filesystem::create_directory(Path("real")));
  const std::string target = Write("real/hosts", "old\n");
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  // A chain of a relative and an absolute link.
  ASSERT_EQ(::symlink("real/hosts", Path("inner").c_str()), 0);
  // outer leads to inner by an absolute path, and inner to real/hosts by a path relative to its
  // own directory, so both ways of resolving a target are needed to arrive.
  ASSERT_EQ(::symlink(Path("inner").c_str(), Path("outer").c_str()), 0);
  ASSERT_TRUE(ReplaceFile(Path("outer"), "new\n", 0644));
  EXPECT_EQ(ReadFile(target).value(), "new\n");
  EXPECT_EQ(Mode(target), 0600u);
  struct stat st;
  ASSERT_EQ(::lstat(Path("outer").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::lstat(Path("inner").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // The temporary file belongs beside the final target, in real, and must be gone from there too.
  EXPECT_EQ(testing::DirNames(Path("real")), std::vector<std::string>{"hosts"});

  // A dangling link: its target is created.
  ASSERT_EQ(::symlink("real/new", Path("dangling").c_str()), 0);
  ASSERT_TRUE(ReplaceFile(Path("dangling"), "made\n", 0644));
  EXPECT_EQ(ReadFile(Path("real/new")).value(), "made\n");
  // There was no old file to keep a mode from, so the requested 0644 applies.
  EXPECT_EQ(Mode(Path("real/new")), 0644u);

  // A loop is an error, and nothing is written.
  ASSERT_EQ(::symlink("loop", Path("loop").c_str()), 0);
  auto r = ReplaceFile(Path("loop"), "x", 0644);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "open " + Path("loop") + ": Too many levels of symbolic links");
}

// The file system refuses the write part way (as a full disk does): the old
// file stays whole and no temporary file is left behind.
TEST_F(FilesTest, ReplaceFileThatFailsLeavesTheOldFile) {
  const std::string f = Write("hosts", "127.0.0.1 localhost\n");
  Result<void> r;
  {
    // The limit covers only the replacement. 10000 bytes exceed 4096, so the write fails with
    // EFBIG, possibly after part of the data has reached the temporary file.
    testing::ScopedFileSizeLimit limit(4096);
    r = ReplaceFile(f, std::string(10000, 'x'), 0644);
  }

  ASSERT_FALSE(r.has_value());
  // The error names the temporary file, since that is where the write failed. Its number is
  // random, so only the text before and after it can be compared.
  EXPECT_TRUE(r.error().message().starts_with("write " + dir_ + "/.hosts."))
      << r.error().message();
  EXPECT_TRUE(r.error().message().ends_with(".tmp: File too large"))
      << r.error().message();
  EXPECT_EQ(ReadFile(f).value(), "127.0.0.1 localhost\n");
  EXPECT_EQ(testing::DirNames(dir_), std::vector<std::string>{"hosts"});

  // The rename fails (a directory in the way): the same.
  ASSERT_TRUE(std::filesystem::create_directories(Path("busy/sub")));
  // Here the content is written in full and only the last step fails, because a file cannot be
  // renamed over a directory. The temporary file lay beside busy and must be cleaned up as well.
  r = ReplaceFile(Path("busy"), "x", 0644);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("rename " + dir_ + "/.busy."))
      << r.error().message();
  EXPECT_EQ(testing::DirNames(dir_), (std::vector<std::string>{"busy", "hosts"}));
}

// A file already at any name the temporary file might take is never opened:
// the temporary file is new, made without following a link.
TEST_F(FilesTest, FileReplacementNeverReusesAFile) {
  auto file = FileReplacement::Begin(Path("state"), 0600, Ownership::kFresh);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  const std::string temp = file->temp_path();
  EXPECT_TRUE(temp.starts_with(dir_ + "/.state.")) << temp;
  // The mode is already in place before any content is written, so private data is at no moment
  // readable under a wider mode.
  EXPECT_EQ(Mode(temp), 0600u);
  ASSERT_TRUE(file->Write("data"));
  ASSERT_TRUE(file->Commit());
  EXPECT_FALSE(Exists(temp));
  EXPECT_EQ(ReadFile(Path("state")).value(), "data");

  // kFresh: a replaced file's mode does not carry over.
  ASSERT_EQ(::chmod(Path("state").c_str(), 0644), 0);
  {
    auto again = FileReplacement::Begin(Path("state"), 0600, Ownership::kFresh);
    ASSERT_TRUE(again.has_value());
    ASSERT_TRUE(again->Write("again"));
    ASSERT_TRUE(again->Commit());
  }
  EXPECT_EQ(Mode(Path("state")), 0600u);

  // Dropped before Commit: the temporary file goes, the file stays.
  {
    auto dropped = FileReplacement::Begin(Path("state"), 0600, Ownership::kFresh);
    ASSERT_TRUE(dropped.has_value());
    // The content is complete but Commit is not called, so leaving the block runs the destructor,
    // which removes the temporary file.
    ASSERT_TRUE(dropped->Write("lost"));
  }
  EXPECT_EQ(testing::DirNames(dir_), std::vector<std::string>{"state"});
  EXPECT_EQ(ReadFile(Path("state")).value(), "again");
}

// What a replacement cut short (a crash, a power cut) leaves is removed by
// the next replacement of the same file, and nothing else is: not another
// file's temporary file, nor a name that only looks like one.
TEST_F(FilesTest, ReplacementsRemoveTheirStaleTemporaryFiles) {
  // Each name misses the pattern .hosts.<digits>.tmp in one way: no number, a letter in it, an
  // empty number, no leading dot, something after .tmp, or another file's name.
  const std::vector<std::string> kKept = {
      ".hosts.tmp",     ".hosts.x1.tmp",   ".hosts..tmp",      "hosts.123.tmp",
      ".hosts.123.tmp~", ".other.123.tmp", ".hosts.123.tmp.d", "keep"};
  // The second number is 2^64 - 1, the largest a 64-bit unsigned integer holds, so a suffix of
  // full length must be recognised too.
  const std::vector<std::string> kStale = {".hosts.123.tmp", ".hosts.18446744073709551615.tmp"};
  // One entry for each way to replace a file; the name serves as trace label and as the case's
  // directory.
  struct Case {
    const char* name;
    std::function<Result<void>(const std::string& dir)> replace;
  };
  const Case kCases[] = {
      {"ReplaceFile",
       [](const std::string& dir) { return ReplaceFile(dir + "/hosts", "new\n", 0644); }},
      {"ReplaceBatch",
       [](const std::string& dir) -> Result<void> {
         ReplaceBatch batch;
         // Both files share a directory. The temporaries of other must still go at the second
         // call, although the directory was first visited for hosts.
         TRY(batch.Replace(dir + "/hosts", "new\n", 0644));
         TRY(batch.Replace(dir + "/other", "new\n", 0644));
         return batch.Sync();
       }},
      {"FileReplacement::BeginAt",
       [](const std::string& dir) -> Result<void> {
         UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
         auto file = TRY(FileReplacement::BeginAt(fd.get(), "hosts", dir + "/hosts",
                                                  0644, Ownership::kKeep));
         TRY(file.Write("new\n"));
         return file.Commit();
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A directory for each case keeps what one leaves behind out of the next one's listing.
    const std::string dir = Path(c.name);
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    for (const std::string& name : kKept) testing::WriteText(dir + "/" + name, "x");
    for (const std::string& name : kStale) testing::WriteText(dir + "/" + name, "half");
    testing::WriteText(dir + "/hosts", "old\n");
    ASSERT_TRUE(c.replace(dir));
    std::vector<std::string> want = kKept;
    want.push_back("hosts");
    // The conversion to std::string makes this compare the text; two char pointers would be
    // compared by address.
    if (c.name == std::string("ReplaceBatch")) {
      want.push_back("other");
      // The other file's own temporary file went with its replacement.
      want.erase(std::find(want.begin(), want.end(), ".other.123.tmp"));
    }
    // Vectors compare element by element, so the additions at the end have to be sorted into
    // place.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(testing::DirNames(dir), want);
    EXPECT_EQ(ReadFile(dir + "/hosts").value(), "new\n");
  }
}

// Under an account's home nothing is reached through a link: BeginAt
// replaces a link at the name and leaves what it points to alone.
TEST_F(FilesTest, BeginAtReplacesALinkWithoutFollowingIt) {
  const std::string victim = Write("victim", "keep\n");
  ASSERT_EQ(::symlink(victim.c_str(), Path("keys").c_str()), 0);
  UniqueFd dir(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto file = FileReplacement::BeginAt(dir.get(), "keys", Path("keys"), 0600,
                                       Ownership::kKeep);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  EXPECT_TRUE(file->temp_path().starts_with(dir_ + "/.keys.")) << file->temp_path();
  ASSERT_TRUE(file->Write("new\n"));
  ASSERT_TRUE(file->Commit());
  EXPECT_EQ(ReadFile(victim).value(), "keep\n");
  // Mode does not follow links, and a link on Linux shows 0777, so 0600 also proves that keys is
  // now a file of its own. With kKeep, neither the link's mode nor the victim's was taken over.
  EXPECT_EQ(Mode(Path("keys")), 0600u);
  EXPECT_EQ(ReadFile(Path("keys")).value(), "new\n");
  EXPECT_EQ(testing::DirNames(dir_), (std::vector<std::string>{"keys", "victim"}));
}

// Files in root's own directories are read through links, but only when
// regular and within the limit; the rest is refused before a byte is read.
TEST_F(FilesTest, ReadRegularFileFollowsLinksToRegularFilesOnly) {
  Write("file", "0123456789");
  ASSERT_EQ(::symlink(Path("file").c_str(), Path("link").c_str()), 0);
  // No writer ever opens this FIFO, so an ordinary blocking open for reading would wait on it
  // without end.
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(Path("fifo").c_str(), Path("to-fifo").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/null", Path("to-null").c_str()), 0);
  // /dev/zero never reaches end of file, so it has to be refused by its type and not by reading up
  // to the limit.
  ASSERT_EQ(::symlink("/dev/zero", Path("to-zero").c_str()), 0);
  ASSERT_TRUE(std::filesystem::create_directory(Path("dir")));
  ASSERT_EQ(::symlink(Path("dir").c_str(), Path("to-dir").c_str()), 0);
  static const struct {
    const char* name;
    std::size_t max;
    const char* want;  // the content, or the error after "read PATH"
    bool ok;
  } kCases[] = {
      {"file", 10, "0123456789", true},
      {"link", 10, "0123456789", true},
      {"link", 9, ": file larger than 9 bytes", false},
      {"fifo", 10, ": not a regular file", false},
      {"to-fifo", 10, ": not a regular file", false},
      {"to-null", 10, ": not a regular file", false},
      {"to-zero", 10, ": not a regular file", false},
      {".", 10, ": Is a directory", false},
      {"to-dir", 10, ": Is a directory", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(c.name);
    // The time limit turns a read that hangs on the FIFO into a failed assertion, where the test
    // run would otherwise stand still.
    auto got = testing::WithinSeconds(10, [&] { return ReadRegularFile(path, c.max); },
                                      Path("fifo"));
    ASSERT_TRUE(got.has_value()) << "still waiting after 10 s";
    ASSERT_EQ(got->has_value(), c.ok);
    // The first * gives the Result and the second its content. The assertion above has settled
    // which of content and error is present, so each branch reads the one that exists.
    EXPECT_EQ(c.ok ? **got : got->error().message(),
              c.ok ? std::string(c.want) : "read " + path + c.want);
  }
  auto missing = ReadRegularFile(Path("missing"), 10);
  ASSERT_FALSE(missing.has_value());
  // A missing file stays distinguishable from a refused one, because the error keeps ENOENT.
  EXPECT_TRUE(missing.error().IsNotExist());
}

TEST_F(FilesTest, MkdirAllThatSyncsParentsMakesTheSameTree) {
  ::umask(022);
  // Whether the directories were flushed cannot be seen from here; what is checked is that syncing
  // changes neither the tree nor the modes.
  ASSERT_TRUE(MkdirAll(Path("a/b/c"), 0700, /*sync_parents=*/true));
  for (const char* d : {"a", "a/b", "a/b/c"}) {
    SCOPED_TRACE(d);
    EXPECT_EQ(Mode(Path(d)), 0700u);
  }
  // The second call finds everything in place and must succeed as well.
  ASSERT_TRUE(MkdirAll(Path("a/b/c"), 0700, /*sync_parents=*/true));
}

}  // namespace
}  // namespace bootwright::platform
