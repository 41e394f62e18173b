// SPDX-License-Identifier: Apache-2.0
// Helpers shared by the unit tests: a scratch directory per test, whole-file
// reads and writes, stub scripts, and environment changes undone at the end
// of a test. Header-only, for *_test.cc files.
#pragma once

#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace bootwright::testing {

// A fresh directory under TMPDIR (else /tmp), removed with its contents.
// A test cannot go on without it, so failing to make one stops the run.
class ScratchDir {
 public:
  ScratchDir() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bw-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror(("mkdtemp " + pattern).c_str());
      std::abort();
    }
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The file's content; nullopt when it cannot be opened.
inline std::optional<std::string> ReadTextIfAny(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The file's content; empty when it cannot be opened.
inline std::string ReadText(const std::filesystem::path& path) {
  return ReadTextIfAny(path).value_or("");
}

// The names in dir, sorted.
inline std::vector<std::string> DirNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Everything under dir, links not followed: each entry's type, mode and
// content (a link's target), by its path below dir.
inline std::map<std::string, std::string> Snapshot(const std::string& dir) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
    const fs::file_status st = e.symlink_status();
    std::string what = std::to_string(static_cast<int>(st.type())) + " " +
                       std::to_string(static_cast<int>(st.permissions())) + " ";
    if (fs::is_symlink(st)) {
      what += fs::read_symlink(e.path()).string();
    } else if (fs::is_regular_file(st)) {
      what += ReadText(e.path());
    }
    out[fs::relative(e.path(), dir).string()] = what;
  }
  return out;
}

// Writes text as the whole content of path.
inline void WriteText(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Writes a shell script dir/name holding "#!/bin/sh\n" + body, with mode.
inline std::string WriteScript(const std::string& dir, const std::string& name,
                               std::string_view body, mode_t mode = 0755) {
  std::string path = dir + "/" + name;
  WriteText(path, "#!/bin/sh\n" + std::string(body));
  chmod(path.c_str(), mode);
  return path;
}

// A fixture whose tests each get their own scratch directory dir_.
class TempDirTest : public ::testing::Test {
 protected:
  std::string Path(std::string_view rel) const { return dir_ + "/" + std::string(rel); }
  // Writes text as the file rel in dir_ and returns its path.
  std::string Write(std::string_view rel, std::string_view text) const {
    std::string path = Path(rel);
    WriteText(path, text);
    return path;
  }

 private:
  ScratchDir scratch_;

 protected:
  const std::string dir_ = scratch_.path();
};

// Sets an environment variable (or, given nullopt, unsets it) and puts back
// what was there before when it goes.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = getenv(name_.c_str())) old_ = old;
    Set(value);
  }
  ~ScopedEnv() { Set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void Set(const std::optional<std::string>& value) {
    if (value) setenv(name_.c_str(), value->c_str(), 1);
    else unsetenv(name_.c_str());
  }

  std::string name_;
  std::optional<std::string> old_;
};

// Sets the process's file mode creation mask and puts back the old one when
// it goes.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// Makes writes beyond limit bytes fail (EFBIG, as a full disk fails them
// part way) until it goes; SIGXFSZ is ignored meanwhile.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t limit) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old_action_);
    getrlimit(RLIMIT_FSIZE, &old_limit_);
    struct rlimit small = old_limit_;
    small.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &small);
  }
  ~ScopedFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_limit_);
    sigaction(SIGXFSZ, &old_action_, nullptr);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  struct sigaction old_action_ {};
  struct rlimit old_limit_ {};
};

// The current PATH with dir in front, so that stubs in dir are found first.
inline std::string PathWithFirst(const std::string& dir) {
  const char* path = getenv("PATH");
  return dir + ":" + (path != nullptr ? path : "");
}

// A TempDirTest whose directory bin_ comes first on PATH, for stub programs.
class StubDirTest : public TempDirTest {
 protected:
  StubDirTest() { std::filesystem::create_directory(bin_); }

  const std::string bin_ = Path("bin");

 private:
  ScopedEnv path_{"PATH", PathWithFirst(bin_)};
};

// Removes every CI_ variable from this process's environment, so that what a
// script sees under CI_ comes from the code under test alone.
inline void ClearCIVariables() {
  std::vector<std::string> names;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "CI_", 3) == 0) {
      const char* eq = std::strchr(*e, '=');
      names.emplace_back(*e, eq ? eq - *e : std::strlen(*e));
    }
  }
  for (const std::string& name : names) unsetenv(name.c_str());
}

// Runs call on a thread of its own and gives its outcome, or nullopt when it
// has not returned within seconds: it hangs, as an open of a FIFO that no one
// writes does. The FIFO at fifo (when given) is then opened for writing and
// closed again, so that the call ends and its thread can be joined.
template <class F>
auto WithinSeconds(int seconds, F call, const std::string& fifo = "")
    -> std::optional<decltype(call())> {
  std::packaged_task<decltype(call())()> task(std::move(call));
  auto outcome = task.get_future();
  std::thread thread(std::move(task));
  if (outcome.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready) {
    thread.join();
    return outcome.get();
  }
  while (!fifo.empty() &&
         outcome.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) close(fd);
  }
  thread.join();
  return std::nullopt;
}

// Gives this test process a mount namespace of its own, whose mounts are
// never shared back, so that a test can mount without touching the
// machine's mounts. False where it may not (without root). Each test runs
// as a process of its own, so no other test sees the namespace.
inline bool PrivateMounts() {
  static const bool done = unshare(CLONE_NEWNS) == 0 &&
                           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return done;
}

// Mounts made by a test (after PrivateMounts), lazily unmounted, last first,
// when it goes: before the scratch directory that holds them is removed.
class ScopedMounts {
 public:
  ScopedMounts() = default;
  ~ScopedMounts() {
    for (auto it = points_.rbegin(); it != points_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
  }
  ScopedMounts(const ScopedMounts&) = delete;
  ScopedMounts& operator=(const ScopedMounts&) = delete;

  // A bind mount of from (a directory or a file) at to.
  bool Bind(const std::string& from, const std::string& to) {
    return Add(to, mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr));
  }
  bool Tmpfs(const std::string& at) {
    return Add(at, mount("tmpfs", at.c_str(), "tmpfs", 0, "mode=0755"));
  }

 private:
  bool Add(const std::string& at, int result) {
    if (result != 0) return false;
    points_.push_back(at);
    return true;
  }
  std::vector<std::string> points_;
};

// A fixture that clears the CI_ variables before each test.
class NoCIVariablesTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearCIVariables(); }
};

}  // namespace bootwright::testing
