// SPDX-License-Identifier: Apache-2.0
// Root: every path resolved inside its directory, never across a mount in
// it, the same with openat2 and with the walk that stands in for it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/platform/dirs.h"
#include "internal/platform/read.h"
#include "internal/platform/replace.h"
#include "internal/platform/root.h"
#include "internal/platform/root_internal.h"
#include "internal/platform/testing.h"

namespace bootwright::platform {
namespace {

class RootTest : public testing::TempDirTest {
 protected:
  testing::ScopedUmask umask_{022};
};

// Both ways a Root resolves: openat2, and the walk of a kernel without it.
Result<Root> OpenIn(bool walk, const std::string& dir) {
  return walk ? OpenRootWalking(dir) : Root::Open(dir);
}

const char* ModeName(bool walk) { return walk ? "walk" : "openat2"; }

// Only whether it failed, and why.
template <class T>
Result<void> Outcome(Result<T> r) {
  if (!r) return Fail(r.error());
  return {};
}

// Every path of a root directory stays inside it: a link to "/", a link
// with ".." past the root, an absolute link, an absolute path and ".." past
// the root each resolve inside the root, as chroot would resolve them; the
// walk resolves each exactly as openat2 does.
TEST_F(RootTest, KeepsEveryPathInsideTheSameInBothModes) {
  const std::string outside = Path("outside");
  const std::string dir = Path("root");
  ASSERT_TRUE(MkdirAll(outside, 0755));
  ASSERT_TRUE(MkdirAll(dir + "/etc", 0755));
  ASSERT_TRUE(MkdirAll(dir + "/outside", 0755));
  testing::WriteText(outside + "/f", "host\n");
  testing::WriteText(dir + "/etc/f", "in\n");
  testing::WriteText(dir + "/outside/f", "mirror\n");
  ASSERT_EQ(::symlink("/", (dir + "/up").c_str()), 0);
  ASSERT_EQ(::symlink("../../../..", (dir + "/etc/deep").c_str()), 0);
  ASSERT_EQ(::symlink("../outside/f", (dir + "/rel").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/f").c_str(), (dir + "/abs").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (dir + "/dangling").c_str()), 0);
  ASSERT_EQ(::symlink("loop", (dir + "/loop").c_str()), 0);
  ASSERT_EQ(::symlink("etc/", (dir + "/etcdir").c_str()), 0);

  static const struct {
    const char* path;
    const char* in_root;  // what both read; nullptr: the error below
    int err;
  } kCases[] = {
      {"/etc/f", "in\n", 0},
      {"etc/../etc/f", "in\n", 0},
      {"../../etc/f", "in\n", 0},
      {"/../etc/f", "in\n", 0},
      {"up/etc/f", "in\n", 0},
      {"etc/deep/etc/f", "in\n", 0},
      {"etcdir/f", "in\n", 0},
      {"rel", "mirror\n", 0},
      {"abs", nullptr, ENOENT},  // root + outside's path, which is not there
      {"dangling", nullptr, ENOENT},
      {"loop", nullptr, ELOOP},
      {"etc/f/", nullptr, ENOTDIR},
  };
  for (bool walk : {false, true}) {
    SCOPED_TRACE(ModeName(walk));
    Result<Root> root = OpenIn(walk, dir);
    ASSERT_TRUE(root) << root.error().message();
    EXPECT_TRUE(root->confined());
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.path);
      Result<std::string> got = ReadFile({*root, c.path});
      if (c.in_root == nullptr) {
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().sys_errno(), c.err) << got.error().message();
      } else {
        EXPECT_EQ(got ? *got : "<" + got.error().message() + ">", c.in_root);
      }
      // A replacement follows the same way, or fails; an existing target
      // in the root is replaced, the link in front of it kept.
      Result<void> replaced = ReplaceFile({*root, c.path}, "new\n", 0644);
      if (c.in_root != nullptr) {
        ASSERT_TRUE(replaced) << replaced.error().message();
        EXPECT_EQ(ReadFile({*root, c.path}).value_or("<error>"), "new\n");
      }
      testing::WriteText(dir + "/etc/f", "in\n");
      testing::WriteText(dir + "/outside/f", "mirror\n");
      std::filesystem::remove(dir + "/nowhere");  // the dangling link's, now made
    }
    // Directories are made inside too.
    Result<void> made = MkdirAll({*root, "up/made/here"}, 0755, /*sync_parents=*/true);
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_TRUE(std::filesystem::is_directory(dir + "/made/here"));
    EXPECT_TRUE(Exists({*root, "/../made/here"}));
    std::filesystem::remove_all(dir + "/made");
    // With the root's own copy of the absolute link's target, the link
    // leads there.
    ASSERT_TRUE(MkdirAll(dir + outside, 0755));
    ASSERT_TRUE(ReplaceFile({*root, "abs"}, "new\n", 0644));
    EXPECT_EQ(testing::ReadText(dir + outside + "/f"), "new\n");
    std::filesystem::remove_all(dir + "/tmp");
  }
  EXPECT_EQ(testing::ReadText(outside + "/f"), "host\n");
  EXPECT_EQ(ListDir(outside).value(), std::vector<std::string>{"f"});
  EXPECT_TRUE(std::filesystem::is_symlink(dir + "/abs"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir + "/rel"));
}

// Whether a path exists follows its links the same way in both modes: a
// dangling link or a loop is no file, though the link itself is one.
TEST_F(RootTest, StatsTheSameInBothModes) {
  const std::string dir = Path("root");
  ASSERT_TRUE(MkdirAll(dir + "/etc", 0755));
  ASSERT_EQ(::symlink("nowhere", (dir + "/dangling").c_str()), 0);
  ASSERT_EQ(::symlink("/etc/nowhere", (dir + "/etc/absdangling").c_str()), 0);
  ASSERT_EQ(::symlink("loop", (dir + "/loop").c_str()), 0);
  ASSERT_EQ(::symlink("/", (dir + "/up").c_str()), 0);
  ASSERT_EQ(::symlink("../../..", (dir + "/etc/deep").c_str()), 0);
  static const struct {
    const char* path;
    bool exists;  // Stat, following links
    bool is_link;  // Lstat: a link itself
  } kCases[] = {
      {"dangling", false, true}, {"etc/absdangling", false, true},
      {"loop", false, true},     {"up", true, true},
      {"etc/deep", true, true},  {"etc", true, false},
      {"missing", false, false},
  };
  for (bool walk : {false, true}) {
    SCOPED_TRACE(ModeName(walk));
    Result<Root> root = OpenIn(walk, dir);
    ASSERT_TRUE(root) << root.error().message();
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.path);
      EXPECT_EQ(Exists({*root, c.path}), c.exists);
      struct stat st;
      const bool there = root->Lstat(c.path, &st) == 0;
      EXPECT_EQ(there && S_ISLNK(st.st_mode), c.is_link);
    }
  }
}

// A file system mounted inside the root (a home bind-mounted from the
// machine, as chroots have it; a bind mount of the root's own file system;
// a file bind-mounted over one of the root; a tmpfs) is never read nor
// written through: every operation that would cross it fails with EXDEV,
// in both modes, and what lies outside stays as it was.
TEST_F(RootTest, NeverCrossesAMount) {
  if (!testing::PrivateMounts()) GTEST_SKIP() << "needs root to mount";
  const std::string dir = Path("root");
  for (const char* d : {"etc", "home", "srv", "sys", "host/home/alice/.ssh", "host/srv"}) {
    ASSERT_TRUE(MkdirAll(Path(d).starts_with(Path("host")) ? Path(d) : dir + "/" + d, 0755));
  }
  testing::WriteText(dir + "/etc/f", "in\n");
  testing::WriteText(dir + "/etc/hosts", "the root's\n");
  testing::WriteText(Path("host/home/alice/.ssh/authorized_keys"), "the machine's key\n");
  testing::WriteText(Path("host/hosts"), "the machine's hosts\n");
  testing::WriteText(Path("host/srv/f"), "the machine's\n");
  ASSERT_EQ(::symlink("/home/alice/.ssh/authorized_keys", (dir + "/keys").c_str()), 0);
  testing::ScopedMounts mounts;
  ASSERT_TRUE(mounts.Bind(Path("host/home"), dir + "/home"));
  ASSERT_TRUE(mounts.Bind(Path("host/hosts"), dir + "/etc/hosts"));
  ASSERT_TRUE(mounts.Bind(Path("host/srv"), dir + "/srv"));  // the same device
  ASSERT_TRUE(mounts.Tmpfs(dir + "/sys"));
  const auto before = testing::Snapshot(Path("host"));

  using Op = std::function<Result<void>(const Root&)>;
  auto read = [](const char* path) -> Op {
    return [path](const Root& r) -> Result<void> { return Outcome(ReadFile({r, path})); };
  };
  auto replace = [](const char* path) -> Op {
    return [path](const Root& r) { return ReplaceFile({r, path}, "x\n", 0644); };
  };
  auto stat = [](const char* path, bool follow) -> Op {
    return [path, follow](const Root& r) -> Result<void> {
      struct stat st;
      if ((follow ? r.Stat(path, &st) : r.Lstat(path, &st)) == 0) return {};
      return Fail(Error::FromErrno("stat", path, errno));
    };
  };
  const struct {
    const char* name;
    Op op;
  } kCases[] = {
      {"read below a mounted directory", read("/home/alice/.ssh/authorized_keys")},
      {"read a mounted file", read("/etc/hosts")},
      {"read through a link into a mount", read("/keys")},
      {"read below a bind mount of the same device", read("/srv/f")},
      {"read back out of a mount with ..", read("/home/../etc/f")},
      {"write below a mount",
       [](const Root& r) { return WriteFile({r, "/home/alice/new"}, "x\n", 0644); }},
      {"replace below a mount", replace("/home/alice/.ssh/authorized_keys")},
      {"replace a mounted file", replace("/etc/hosts")},
      {"replace through a link into a mount", replace("/keys")},
      {"replace in a batch",
       [](const Root& r) -> Result<void> {
         ReplaceBatch batch(r);
         TRY(batch.Replace("/etc/f", "x\n", 0644));
         return batch.Replace("/srv/f", "x\n", 0644);
       }},
      {"make directories below a mount",
       [](const Root& r) { return MkdirAll({r, "/home/bob/.ssh"}, 0700); }},
      {"list a mount", [](const Root& r) { return Outcome(ListDir({r, "/home"})); }},
      {"list a tmpfs", [](const Root& r) { return Outcome(ListDir({r, "/sys"})); }},
      {"sync a directory below a mount", [](const Root& r) { return SyncDir({r, "/home/alice"}); }},
      {"stat a mount point", stat("/home", true)},
      {"lstat a mount point", stat("/home", false)},
      {"lstat a mounted file", stat("/etc/hosts", false)},
  };
  for (bool walk : {false, true}) {
    SCOPED_TRACE(ModeName(walk));
    Result<Root> root = OpenIn(walk, dir);
    ASSERT_TRUE(root) << root.error().message();
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.name);
      Result<void> r = c.op(*root);
      ASSERT_FALSE(r) << "went through";
      EXPECT_EQ(r.error().sys_errno(), EXDEV) << r.error().message();
    }
    EXPECT_FALSE(Exists({*root, "/home/alice"}));
    EXPECT_EQ(ReadFile({*root, "/etc/f"}).value_or("<error>"), "x\n");  // not a mount
    testing::WriteText(dir + "/etc/f", "in\n");
  }
  EXPECT_EQ(testing::Snapshot(Path("host")), before);
  Result<Root> root = Root::Open(dir);
  ASSERT_TRUE(root);
  EXPECT_EQ(ReadFile({*root, "/home/alice/.ssh/authorized_keys"}).error().message(),
            "open " + dir + "/home/alice/.ssh/authorized_keys: Invalid cross-device link");
}

// A lookup through ".." that a rename elsewhere races is made again, so that
// lookups never fail at random on a busy machine (the kernel refuses such a
// lookup with EAGAIN; a long path of ".." meets it about once in ten here).
TEST_F(RootTest, LookupsHoldUnderARenameLoop) {
  const std::string dir = Path("root");
  ASSERT_TRUE(MkdirAll(dir + "/a/b", 0755));
  ASSERT_TRUE(MkdirAll(dir + "/x", 0755));
  testing::WriteText(dir + "/f", "in\n");
  std::string path;
  for (int i = 0; i < 60; ++i) path += "a/b/../../";
  path += "f";
  Result<Root> root = Root::Open(dir);
  ASSERT_TRUE(root) << root.error().message();
  std::atomic<bool> stop{false};
  std::thread renames([&] {
    const std::string x = dir + "/x", y = dir + "/y";
    while (!stop) {
      ::rename(x.c_str(), y.c_str());
      ::rename(y.c_str(), x.c_str());
    }
  });
  int failed = 0;
  std::string first;
  for (int i = 0; i < 5000; ++i) {
    Result<std::string> got = ReadFile({*root, path});
    if (!got && failed++ == 0) first = got.error().message();
  }
  stop = true;
  renames.join();
  EXPECT_EQ(failed, 0) << first;
}

// openat2 in its place: fails with EAGAIN while failures remain, as when a
// rename elsewhere raced the lookup, and counts the calls the code makes.
// The real call it then makes may itself meet a real race (any rename or
// mount on the machine): it makes that one again on its own, so that the
// count holds only the failures injected and the call that passed.
int eagain_left = 0;
int openat2_calls = 0;
long RacedOpenAt2(int dirfd, const char* path, open_how* how, std::size_t size) {
  ++openat2_calls;
  if (eagain_left > 0) {
    --eagain_left;
    errno = EAGAIN;
    return -1;
  }
  long fd;
  do {
    fd = ::syscall(SYS_openat2, dirfd, path, how, size);
  } while (fd < 0 && errno == EAGAIN);
  return fd;
}

// A raced lookup is made again, a bounded number of times; one that keeps
// losing is walked instead, and still succeeds.
TEST_F(RootTest, RetriesALookupThatARenameRaced) {
  const std::string dir = Path("root");
  ASSERT_TRUE(MkdirAll(dir + "/etc", 0755));
  testing::WriteText(dir + "/etc/f", "in\n");
  Result<Root> root = Root::Open(dir);
  ASSERT_TRUE(root) << root.error().message();
  static const struct {
    int eagain;  // how many times in a row the lookup loses
    int calls;   // of openat2
  } kCases[] = {{0, 1}, {1, 2}, {3, 4}, {15, 16}, {16, 16}, {1000000, 16}};
  SetOpenAt2ForTesting(RacedOpenAt2);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.eagain);
    eagain_left = c.eagain;
    openat2_calls = 0;
    Result<std::string> got = ReadFile({*root, "etc/../etc/f"});
    EXPECT_EQ(got ? *got : got.error().message(), "in\n");
    EXPECT_EQ(openat2_calls, c.calls);
  }
  SetOpenAt2ForTesting(nullptr);
}

// A root's paths as messages show them: joined to its directory.
TEST_F(RootTest, ShowsPathsInItsDirectory) {
  Result<Root> root = Root::Open(dir_);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->Show("/etc/hostname"), dir_ + "/etc/hostname");
  EXPECT_EQ(root->Show("/../../home/u"), dir_ + "/home/u");
  EXPECT_EQ(Root().Show("/etc/hostname"), "/etc/hostname");
  EXPECT_FALSE(Root().confined());
  Result<std::string> missing = ReadFile({*root, "/nope"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + dir_ + "/nope: No such file or directory");
}

// The files of a batch are grouped by the directory the system resolves,
// not by the text of their paths: "etc/x/.." is the directory that x leads
// to the parent of, not etc, and the file lands where ReplaceFile puts it.
TEST_F(RootTest, ReplaceBatchGroupsByTheDirectoryResolved) {
  const std::string dir = Path("root");
  ASSERT_TRUE(MkdirAll(dir + "/etc", 0755));
  ASSERT_TRUE(MkdirAll(dir + "/var/lib/sub", 0755));
  ASSERT_EQ(::symlink("../var/lib/sub", (dir + "/etc/x").c_str()), 0);
  for (bool walk : {false, true}) {
    SCOPED_TRACE(ModeName(walk));
    Result<Root> root = OpenIn(walk, dir);
    ASSERT_TRUE(root) << root.error().message();
    ReplaceBatch batch(*root);
    ASSERT_TRUE(batch.Replace("/etc/hostname", "name\n", 0644));
    ASSERT_TRUE(batch.Replace("/etc/x/../hosts", "hosts\n", 0644));
    ASSERT_TRUE(batch.Sync());
    EXPECT_EQ(testing::ReadText(dir + "/var/lib/hosts"), "hosts\n");
    EXPECT_FALSE(std::filesystem::exists(dir + "/etc/hosts"));
    EXPECT_EQ(testing::ReadText(dir + "/etc/hostname"), "name\n");
    std::filesystem::remove(dir + "/var/lib/hosts");
  }
}

}  // namespace
}  // namespace bootwright::platform
