// SPDX-License-Identifier: Apache-2.0
#include "internal/platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "internal/platform/fd.h"
#include "internal/platform/testing.h"

namespace bootwright::platform {
namespace {

// Each test's scratch directory comes first on PATH.
class ProcessTest : public testing::TempDirTest {
 protected:
  // Writes a /bin/sh script named name into the scratch directory.
  std::string Script(const std::string& name, const std::string& body,
                     mode_t mode = 0755) {
    return testing::WriteScript(dir_, name, body + "\n", mode);
  }

  // The base class is constructed before this member, so dir_ is already set when the new PATH is
  // built from it.
  testing::ScopedEnv path_{"PATH", testing::PathWithFirst(dir_)};
};

// Success gives "", so an expected error of "" also asserts exit status 0.
std::string Message(const Outcome& o) { return o.error ? o.error->message() : ""; }

TEST_F(ProcessTest, QuietOutcomes) {
  Script("bw-fail", "echo out; echo err >&2; exit 3");
  Script("bw-kill", "echo before; kill -9 $$");
  Script("bw-term", "kill -TERM $$");
  Script("bw-args", "printf '[%s]' \"$@\"");
  Script("bw-stdin", "cat; echo end");
  Script("bw-noread", "exit 0");
  // 1 MiB is far more than a pipe holds by default on Linux (64 KiB), so cat blocks on its output
  // while its input is still being written. Exchange has to serve both pipes in one poll loop;
  // writing all the input before reading would hang here. With bw-noread the same text meets a
  // closed pipe, and the EPIPE must not count as a failure.
  std::string big(1 << 20, 'x');
  for (size_t i = 0; i < big.size(); i += 97) big[i] = '\n';
  struct Case {
    const char* name;
    Command command;
    std::string want_output;
    const char* want_error;
  };
  const Case cases[] = {
      {"exit status, output kept on failure",
       {.program = "bw-fail"}, "out\nerr\n", "exit status 3"},
      {"killed", {.program = "bw-kill"}, "before\n", "signal: killed"},
      {"terminated", {.program = "bw-term"}, "", "signal: terminated"},
      {"arguments as given",
       {.program = "bw-args", .args = {"a b", "", "-c"}}, "[a b][][-c]", ""},
      {"standard input is the null device", {.program = "bw-stdin"}, "end\n", ""},
      {"standard input text arrives exactly",
       {.program = "bw-stdin", .stdin_text = "user:$6$x\\y\n\ttail"},
       "user:$6$x\\y\n\ttailend\n", ""},
      {"empty standard input text",
       {.program = "bw-stdin", .stdin_text = ""}, "end\n", ""},
      {"large input echoed back without deadlock",
       {.program = "bw-stdin", .stdin_text = big}, big + "end\n", ""},
      {"child that never reads its input",
       {.program = "bw-noread", .stdin_text = big}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = RunCommand(c.command);
    EXPECT_EQ(Message(o), c.want_error);
    // Comparing sizes first, and then the text through EXPECT_TRUE, keeps a mismatch from printing
    // a megabyte of output.
    EXPECT_EQ(o.output.size(), c.want_output.size());
    EXPECT_TRUE(o.output == c.want_output);
  }
}

TEST_F(ProcessTest, StartFailures) {
  // Both scripts would create this file, so its absence shows that the program never ran.
  std::string marker = dir_ + "/ran";
  std::string script = Script("bw-mark", "touch " + marker);
  // One file without execute permission serves two cases: by bare name LookPath passes over it and
  // reports "not found", while by path there is no look-up and the exec itself fails with EACCES.
  std::string plain = Script("bw-plain", "touch " + marker, 0644);
  struct Case {
    const char* name;
    Command command;
    std::string want_error;
    // 0 where the error is built from text alone, as ExecError does; the system's number where it
    // comes from FromErrno.
    int want_errno;
  };
  // The strings with a NUL are given explicit lengths, since a plain literal would end at the NUL
  // and the case would test nothing.
  const Case cases[] = {
      {"not on PATH", {.program = "bw-no-such-program"},
       "exec: \"bw-no-such-program\": executable file not found in $PATH", 0},
      {"not executable is not found on PATH", {.program = "bw-plain"},
       "exec: \"bw-plain\": executable file not found in $PATH", 0},
      {"missing path", {.program = dir_ + "/missing"},
       "fork/exec " + dir_ + "/missing: No such file or directory", ENOENT},
      {"path without permission", {.program = plain},
       "fork/exec " + plain + ": Permission denied", EACCES},
      {"NUL in the environment",
       {.program = script,
        .env = std::vector<std::string>{"A=1", std::string("B=x\0y", 5)}},
       "exec: environment variable contains NUL", 0},
      {"NUL in an argument",
       {.program = script, .args = {std::string("a\0b", 3)}},
       "fork/exec " + script + ": Invalid argument", EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = RunCommand(c.command);
    ASSERT_TRUE(o.error.has_value());
    EXPECT_EQ(o.error->message(), c.want_error);
    EXPECT_EQ(o.error->sys_errno(), c.want_errno);
    EXPECT_FALSE(std::filesystem::exists(marker));
  }
}

TEST_F(ProcessTest, ProgramFoundRelativeToWorkingDirectoryIsRefused) {
  Script("bw-here", "exit 0");
  char old_cwd[4096];
  ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  // The leading ":" makes an empty first entry, which LookPath reads as ".". Both values therefore
  // lead to "./bw-here", which is executable but does not begin with "/", so the search ends in a
  // refusal.
  for (const char* path : {":/nonexistent", "."}) {
    SCOPED_TRACE(path);
    setenv("PATH", path, 1);
    Outcome o = RunCommand({.program = "bw-here"});
    EXPECT_EQ(Message(o),
              "exec: \"bw-here\": cannot run executable found relative to current "
              "directory");
  }
  // The working directory belongs to the whole process, so it is put back for the tests that
  // follow.
  ASSERT_EQ(chdir(old_cwd), 0);
}

// The look-up through a list of one's own (the seed tool's PATH and the
// administration directories) finds what RunCommand would run, in order.
TEST_F(ProcessTest, LookPathThroughDirectories) {
  const std::string first = dir_ + "/first", second = dir_ + "/second";
  std::filesystem::create_directories(first);
  std::filesystem::create_directories(second);
  testing::WriteScript(second, "bw-tool", "exit 0");
  testing::WriteText(first + "/bw-tool", "not executable");
  // A directory that already ends in "/" gets no second one, so the path found is the same text
  // either way. An empty list has no entries at all, unlike an empty entry within a list, which
  // means the working directory.
  const struct {
    std::string dirs, want;
  } cases[] = {
      {first + ":" + second, second + "/bw-tool"},
      {second + "/:" + first, second + "/bw-tool"},
      {first, "exec: \"bw-tool\": executable file not found in $PATH"},
      {"", "exec: \"bw-tool\": executable file not found in $PATH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dirs);
    auto found = LookPath("bw-tool", c.dirs);
    EXPECT_EQ(found ? *found : found.error().message(), c.want);
  }
}

TEST_F(ProcessTest, EnvironmentKeepsLastOccurrenceInItsPlace) {
  // env prints exactly the environment it was given, in order.
  Outcome o = RunCommand({.program = "/usr/bin/env",
                          .env = std::vector<std::string>{"A=1", "B=2", "A=3", "C=",
                                                          "B=two=2", "D=4"}});
  EXPECT_EQ(Message(o), "");
  // ChildEnv walks from the end and keeps a name the first time it meets it: D=4, B=two=2, C= and
  // A=3 stay, B=2 and A=1 go, and reversing restores the order. Names end at the first "=", so
  // "B=two=2" is an entry for B.
  EXPECT_EQ(o.output, "A=3\nC=\nB=two=2\nD=4\n");

  // nullopt inherits the process's own environment.
  setenv("BW_PROCESS_TEST", "inherited", 1);
  o = RunCommand({.program = "/usr/bin/env"});
  unsetenv("BW_PROCESS_TEST");
  EXPECT_NE(o.output.find("\nBW_PROCESS_TEST=inherited\n"), std::string::npos);
  // Environ reads the live environment on each call, so a variable that has been unset is gone
  // from the copy.
  std::vector<std::string> env = Environ();
  EXPECT_EQ(std::count(env.begin(), env.end(), "BW_PROCESS_TEST=inherited"), 0);
}

TEST_F(ProcessTest, PassThroughAndDiscard) {
  Script("bw-talk", "echo out; echo err >&2; exit 4");
  // Point this process's own standard output and error at a file while the
  // child runs, to see what reaches them.
  std::string sink = dir_ + "/sink";
  for (Output mode : {Output::kPassThrough, Output::kDiscard}) {
    bool passes_through = mode == Output::kPassThrough;
    SCOPED_TRACE(passes_through ? "pass-through" : "discard");
    // Text still buffered here would otherwise be flushed into the sink after the descriptors are
    // switched.
    fflush(stdout);
    fflush(stderr);
    int saved_out = dup(1), saved_err = dup(2);
    // O_TRUNC clears what the pass-through round wrote, so the discard round starts from an empty
    // file.
    int fd = open(sink.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    close(fd);
    Outcome o = RunCommand({.program = "bw-talk", .output = mode});
    // The descriptors go back before the checks, so that a failure is reported on the real output
    // and not in the sink.
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    EXPECT_EQ(Message(o), "exit status 4");
    EXPECT_EQ(o.output, "");
    EXPECT_EQ(testing::ReadText(sink), passes_through ? "out\nerr\n" : "");
  }
}

// Files handed to the child arrive as 3, 4, ... in their order, whatever
// numbers they have here.
TEST_F(ProcessTest, FilesArriveInOrder) {
  const std::string a = Write("a", "first\n"), b = Write("b", "second\n");
  UniqueFd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC));
  UniqueFd fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fa && fb);
  static const struct {
    const char* name;
    bool swapped;
  } kCases[] = {{"in order", false}, {"the other way round", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<int> files = {fa.get(), fb.get()};
    // If the files are 3 and 4 here, the swapped order asks for 4 to become 3 and 3 to become 4,
    // and copying directly would overwrite 3 before it was read. Run first duplicates both to 5 or
    // above (3 plus two files), so neither order loses one.
    if (c.swapped) std::swap(files[0], files[1]);
    Outcome o = RunCommand(
        {.program = "cat", .args = {"/proc/self/fd/3", "/proc/self/fd/4"}, .files = files});
    EXPECT_EQ(Message(o), "");
    EXPECT_EQ(o.output, c.swapped ? "second\nfirst\n" : "first\nsecond\n");
  }
}

// A service manager may start the process with signals ignored (SIGPIPE, as
// systemd does by default) or blocked; its children must not inherit that.
TEST_F(ProcessTest, ChildrenStartWithDefaultSignalState) {
  // A real-time signal too: its bit is in the upper half of the mask.
  const int realtime = SIGRTMIN + 2;
  // The previous actions are saved because these settings are process-wide and would otherwise
  // reach later tests.
  struct sigaction ignore {}, old_pipe{}, old_hup{}, old_rt{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old_pipe);
  sigaction(SIGHUP, &ignore, &old_hup);
  sigaction(realtime, &ignore, &old_rt);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigaddset(&block, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);
  for (Output mode : {Output::kQuiet, Output::kDiscard}) {
    SCOPED_TRACE(mode == Output::kQuiet ? "quiet" : "discard");
    // cat is exec'd directly, so its status shows what it inherited.
    std::string sink = dir_ + "/status";
    Outcome o = mode == Output::kQuiet
                    ? RunCommand({.program = "cat", .args = {"/proc/self/status"}})
                    : RunCommand({.program = "cp",
                                  .args = {"/proc/self/status", sink},
                                  .output = mode});
    EXPECT_EQ(Message(o), "");
    std::string status = mode == Output::kQuiet ? o.output : testing::ReadText(sink);
    // Reads a hexadecimal mask from the status text: the 3 skips the newline, colon and tab around
    // the name, and 16 digits hold the 64 bits. A missing field gives all ones, which fails both
    // checks below rather than passing as zero.
    auto field = [&](const std::string& name) {
      std::size_t at = status.find("\n" + name + ":\t");
      if (at == std::string::npos) return ~0ull;
      return std::stoull(status.substr(at + name.size() + 3, 16), nullptr, 16);
    };
    // Signal n is bit n - 1 of the mask: SIGPIPE, 13, is 0x1000.
    auto bit = [](int sig) { return 1ull << (sig - 1); };
    EXPECT_EQ(field("SigIgn") & (bit(SIGPIPE) | bit(SIGHUP) | bit(realtime)), 0u);
    EXPECT_EQ(field("SigBlk"), 0u);
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  sigaction(SIGHUP, &old_hup, nullptr);
  sigaction(realtime, &old_rt, nullptr);
}

}  // namespace
}  // namespace bootwright::platform
