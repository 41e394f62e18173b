// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/system/write_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/platform/sha256.h"
#include "internal/platform/testing.h"

namespace bootwright::backend::system {
namespace {

namespace fs = std::filesystem;
using cloudinit::WriteFile;

// Every test writes into a root of its own, with the caller as every owner.
class WriteFilesTest : public testing::TempDirTest {
 protected:
  // Gives each test an empty root and lookups that do not read the real accounts. Every name
  // resolves to the caller's own ids, so fchown succeeds without root.
  void SetUp() override {
    fs::create_directory(Path("root"));
    machine_.root = *platform::Root::Open(Path("root"));
    machine_.user = [](const std::string& name) -> Result<platform::Account> {
      // The one name that fails, for the test of an unknown owner.
      if (name == "nobody-here") return platform::Fail("user: unknown user nobody-here");
      return platform::Account{name, ::getuid(), ::getgid(), "/"};
    };
    machine_.userById = [](uid_t uid) -> Result<platform::Account> {
      return platform::Account{"u", uid, ::getgid(), "/"};
    };
    machine_.group = [](const std::string&) -> Result<gid_t> { return ::getgid(); };
  }

  // An entry that passes the owner check, with Mode, Append and Defer left at their defaults for
  // the test to change.
  WriteFile File(std::string path, std::string content) {
    WriteFile f;
    f.Path = std::move(path);
    f.Content = std::move(content);
    f.Owner = "me:mine";
    return f;
  }
  // A missing file reads as "<missing>", so it can be told from an empty one.
  std::string Read(const std::string& rel) {
    return testing::ReadTextIfAny(Path("root/" + rel)).value_or("<missing>");
  }
  // lstat reports a link itself rather than its target. The mask keeps the set-id and sticky bits
  // too, so an unwanted one would show; a missing file gives 0.
  mode_t Mode(const std::string& rel) {
    struct stat st;
    return ::lstat(Path("root/" + rel).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }

  platform::Machine machine_;
  std::vector<state::WrittenFile> written_;
  // Under this umask a plain creation with 0755 ends as 0700, so the mode checks pass only if the
  // code sets modes explicitly.
  testing::ScopedUmask umask_{077};
};

// Checks the refusals by themselves, with no file touched; only the path and owner of each entry
// are set.
TEST_F(WriteFilesTest, CheckRefusesPathsAndOwners) {
  struct Case {
    const char* path;
    const char* owner;
    const char* error;  // nullptr: accepted
  };
  // "/procedure" shows that whole elements are compared and "//sys/x" that the path is cleaned
  // first. "/proc" itself is refused as well, not just what lies below it.
  const Case cases[] = {
      {"/etc/a", "root:root", nullptr},
      {"/etc//./a", "root", nullptr},
      {"/etc/a", "1000:1000", nullptr},
      {"etc/a", "root:root", "path \"etc/a\" is not absolute"},
      {"/etc/../root/.ssh/x", "root:root", "path \"/etc/../root/.ssh/x\" holds \"..\""},
      {"/../etc/a", "root:root", "path \"/../etc/a\" holds \"..\""},
      {"/proc/sys/kernel/x", "root:root", "path \"/proc/sys/kernel/x\" is under /proc"},
      {"//sys/x", "root:root", "path \"//sys/x\" is under /sys"},
      {"/proc", "root:root", "path \"/proc\" is under /proc"},
      {"/procedure", "root:root", nullptr},
      {"/etc/", "root:root", "path \"/etc/\" names a directory"},
      {"/", "root:root", "path \"/\" names a directory"},
      {"/etc/a", "a:b:c", "owner \"a:b:c\" is not user:group or user"},
      {"/etc/a", ":root", "owner \":root\" is not user:group or user"},
      {"/etc/a", "root:", "owner \"root:\" is not user:group or user"},
      {"/etc/a", "ro ot", "owner \"ro ot\" is not user:group or user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.owner);
    WriteFile f;
    f.Path = c.path;
    f.Owner = c.owner;
    auto r = checkWriteFile(f);
    if (c.error == nullptr) {
      EXPECT_TRUE(r) << r.error().message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST_F(WriteFilesTest, WritesWithModeOwnerAndParentsOfTheStageOnly) {
  WriteFile exec = File("/usr/local/bin/agent-start", "#!/bin/sh\n");
  exec.Mode = 0755;
  // Placed between the two others, so that its record has to land in the middle on the second pass
  // instead of at the end.
  WriteFile later = File("/etc/later", "x");
  later.Defer = true;
  WriteFile secret = File("/etc/secret", "s");
  secret.Mode = 0600;
  const std::vector<WriteFile> files = {exec, later, secret};
  ASSERT_TRUE(writeFiles(machine_, files, false, &written_));
  EXPECT_EQ(Read("usr/local/bin/agent-start"), "#!/bin/sh\n");
  // Exact modes, whatever the umask.
  EXPECT_EQ(Mode("usr/local/bin/agent-start"), 0755u);
  // No directory exists in the root yet, so these were made by openParent, each with its own
  // chmod.
  EXPECT_EQ(Mode("usr/local/bin"), 0755u);
  EXPECT_EQ(Mode("usr"), 0755u);
  EXPECT_EQ(Mode("etc/secret"), 0600u);
  EXPECT_EQ(Read("etc/later"), "<missing>");
  // The deferred entry had no record to carry over, so only the two entries of this stage are
  // recorded.
  ASSERT_EQ(written_.size(), 2u);
  EXPECT_EQ(written_[0], (state::WrittenFile{"/usr/local/bin/agent-start", entryDigest(exec),
                                              platform::Sha256Hex("#!/bin/sh\n")}));
  EXPECT_EQ(written_[1].Path, "/etc/secret");

  // The final stage: the deferred entry, the others' records kept in the
  // entries' order.
  ASSERT_TRUE(writeFiles(machine_, files, true, &written_));
  EXPECT_EQ(Read("etc/later"), "x");
  ASSERT_EQ(written_.size(), 3u);
  EXPECT_EQ(written_[0].Path, "/usr/local/bin/agent-start");
  EXPECT_EQ(written_[1].Path, "/etc/later");
  EXPECT_EQ(written_[2].Path, "/etc/secret");
  // Asked for each stage in turn, since filesDue skips the entries of the other one.
  EXPECT_FALSE(filesDue(files, false, written_));
  EXPECT_FALSE(filesDue(files, true, written_));
}

// When an entry is written again: the change rules.
TEST_F(WriteFilesTest, ChangeRules) {
  // One row is a second pass over a file that the first pass wrote. The value "hello\n" in before
  // means the file is left untouched in between.
  struct Case {
    const char* name;
    std::string before;  // what the file holds when the second pass comes
    bool remove = false;
    WriteFile second;
    std::string want;
  };
  const WriteFile first = File("/etc/motd", "hello\n");
  WriteFile other_content = first;
  other_content.Content = "bye\n";
  WriteFile other_mode = first;
  other_mode.Mode = 0640;
  WriteFile append = first;
  append.Append = true;
  const Case cases[] = {
      {"same entry: not written, an edit stays", "edited\n", false, first, "edited\n"},
      {"same entry: a removed file stays removed", "", true, first, "<missing>"},
      {"new content over an untouched file", "hello\n", false, other_content, "bye\n"},
      {"new content over an edited file: left alone", "edited\n", false, other_content,
       "edited\n"},
      {"new content, file removed: written", "", true, other_content, "bye\n"},
      {"new mode over an untouched file", "hello\n", false, other_mode, "hello\n"},
      {"append now, untouched", "hello\n", false, append, "hello\nhello\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes away the file and its directory from the row before, so each row starts from a first
    // write with no record.
    fs::remove_all(Path("root/etc"));
    written_.clear();
    ASSERT_TRUE(writeFiles(machine_, std::vector<WriteFile>{first}, false, &written_));
    if (c.remove) {
      fs::remove(Path("root/etc/motd"));
    } else if (c.before != "hello\n") {
      testing::WriteText(Path("root/etc/motd"), c.before);
    }
    // A copy, because writeFiles replaces the vector it is given.
    const auto recorded = written_;
    auto r = writeFiles(machine_, std::vector<WriteFile>{c.second}, false, &written_);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(Read("etc/motd"), c.want);
    // The rows in which the second pass writes nothing: the file still holds the edit, or stays
    // removed. Their record has to come through unchanged, so that a later pass compares with the
    // same digests.
    const bool left_alone = c.want == "edited\n" || (c.remove && c.want == "<missing>");
    if (left_alone) {
      EXPECT_EQ(written_, recorded);
    }
    // Both entries have the same content, so only the mode shows that the file was written again.
    if (c.name == std::string("new mode over an untouched file")) {
      EXPECT_EQ(Mode("etc/motd"), 0640u);
    }
  }
}

// Both entries share one path and are told apart by their places, 0 and 1. On the first pass
// neither has a record, so the second does not take the first one's append for somebody's edit.
TEST_F(WriteFilesTest, AppendsAndSeveralEntriesOfOnePath) {
  fs::create_directories(Path("root/etc"));
  testing::WriteText(Path("root/etc/hosts.allow"), "ALL: LOCAL\n");
  WriteFile a = File("/etc/hosts.allow", "sshd: 10.0.0.0/8\n");
  a.Append = true;
  WriteFile b = a;
  b.Content = "sshd: 192.168.0.0/16\n";
  const std::vector<WriteFile> files = {a, b};
  ASSERT_TRUE(writeFiles(machine_, files, false, &written_));
  EXPECT_EQ(Read("etc/hosts.allow"), "ALL: LOCAL\nsshd: 10.0.0.0/8\nsshd: 192.168.0.0/16\n");
  // One record for each entry, not for each path; with a single one the second entry would be
  // appended again on the next pass.
  ASSERT_EQ(written_.size(), 2u);
  // A second pass appends nothing.
  ASSERT_TRUE(writeFiles(machine_, files, false, &written_));
  EXPECT_EQ(Read("etc/hosts.allow"), "ALL: LOCAL\nsshd: 10.0.0.0/8\nsshd: 192.168.0.0/16\n");
}

// Covers a link as a parent directory, a link as the file itself, a directory in the file's place,
// and two paths that are refused before anything is opened.
TEST_F(WriteFilesTest, NeverThroughALinkNorOutOfTheRoot) {
  fs::create_directories(Path("outside"));
  fs::create_directories(Path("root/etc"));
  fs::create_directory_symlink(Path("outside"), Path("root/etc/linked"));
  fs::create_symlink(Path("outside/target"), Path("root/etc/file-link"));
  fs::create_directory(Path("root/etc/dir"));
  struct Case {
    const char* path;
    std::string error;
  };
  const Case cases[] = {
      {"/etc/linked/x",
       "write_files entry 1 (/etc/linked/x): /etc/linked is a symbolic link, which " +
           Path("root") + "/etc/linked/x is not written through"},
      {"/etc/file-link", "write_files entry 1 (/etc/file-link): " + Path("root") +
                             "/etc/file-link is a symbolic link, which is not written through"},
      {"/etc/dir", "write_files entry 1 (/etc/dir): " + Path("root") +
                       "/etc/dir is not a regular file"},
      {"/etc/../../x", "write_files entry 1 (/etc/../../x): path \"/etc/../../x\" holds \"..\""},
      {"/proc/self/x", "write_files entry 1 (/proc/self/x): path \"/proc/self/x\" is under /proc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    written_.clear();
    auto r = writeFiles(machine_, std::vector<WriteFile>{File(c.path, "x")}, false, &written_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
    // A failed entry without an earlier record must not gain one, or the next pass would take it
    // as written.
    EXPECT_TRUE(written_.empty());
  }
  // Shows that neither link was followed: no "x" was made through the directory link and no
  // "target" through the file link.
  EXPECT_TRUE(fs::is_empty(Path("outside")));

  // An owner that does not exist fails before anything is written.
  WriteFile f = File("/etc/owned", "x");
  // The group "x" would resolve through the stub, so the error can come only from the user lookup.
  f.Owner = "nobody-here:x";
  auto r = writeFiles(machine_, std::vector<WriteFile>{f}, false, &written_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "write_files entry 1 (/etc/owned): user: unknown user nobody-here");
  EXPECT_EQ(Read("etc/owned"), "<missing>");
}

}  // namespace
}  // namespace bootwright::backend::system
