// SPDX-License-Identifier: Apache-2.0
#include "internal/platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_set>

extern char** environ;

#include "internal/platform/fd.h"
#include "internal/platform/quote.h"
#include "internal/platform/signals.h"

namespace bootwright::platform {
namespace {

// Moves fd above the standard descriptors, so that wiring the child's 0, 1
// and 2 never clobbers a descriptor still to be copied (possible when the
// process itself was started with one of them closed).
int AboveStandard(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  int saved = errno;
  close(fd);
  errno = saved;
  return moved;
}

Result<void> MakePipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return Fail(Error::FromErrno("pipe", "", errno));
  read_end = UniqueFd(AboveStandard(fds[0]));
  write_end = UniqueFd(AboveStandard(fds[1]));
  if (!read_end || !write_end) {
    return Fail(Error::FromErrno("pipe", "", errno));
  }
  return {};
}


Error ExecError(std::string_view name, std::string_view reason) {
  std::string message = "exec: ";
  message.append(Quote(name)).append(": ").append(reason);
  return Error(std::move(message));
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode) || (st.st_mode & 0111) == 0) return false;
  return faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

}  // namespace

Result<std::string> LookPath(const std::string& name, std::string_view dirs) {
  std::string_view rest = dirs;
  std::vector<std::string_view> list;
  if (!rest.empty()) {
    for (size_t colon; (colon = rest.find(':')) != std::string_view::npos;) {
      list.push_back(rest.substr(0, colon));
      rest.remove_prefix(colon + 1);
    }
    list.push_back(rest);
  }
  for (std::string_view dir : list) {
    std::string candidate(dir.empty() ? "." : dir);
    if (candidate.back() != '/') candidate += '/';
    candidate += name;
    if (!IsExecutableFile(candidate)) continue;
    if (candidate.front() != '/') {
      return Fail(ExecError(
          name, "cannot run executable found relative to current directory"));
    }
    return candidate;
  }
  return Fail(ExecError(name, "executable file not found in $PATH"));
}

Result<std::string> LookPath(const std::string& name) {
  const char* path = getenv("PATH");
  return LookPath(name, path != nullptr ? path : "");
}

namespace {

// The environment the child gets: the last occurrence of each name, at the
// place of that last occurrence.
Result<std::vector<std::string>> ChildEnv(const std::vector<std::string>& env) {
  for (const std::string& entry : env) {
    if (entry.find('\0') != std::string::npos) {
      return Fail("exec: environment variable contains NUL");
    }
  }
  std::vector<std::string> kept;
  std::unordered_set<std::string_view> seen;
  for (size_t i = env.size(); i-- > 0;) {
    const std::string& entry = env[i];
    size_t eq = entry.find('=');
    if (eq == std::string::npos) {
      if (!entry.empty()) kept.push_back(entry);
      continue;
    }
    if (!seen.insert(std::string_view(entry).substr(0, eq)).second) continue;
    kept.push_back(entry);
  }
  return std::vector<std::string>(kept.rbegin(), kept.rend());
}

std::vector<char*> CStrings(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (const std::string& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

// Blocks SIGPIPE while standard input is written, so that a child that
// stops reading gives EPIPE instead of ending this process, and swallows the
// SIGPIPE such a write raised before unblocking.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &block, &old_);
  }
  ~SigpipeGuard() {
    if (raised_ && !was_pending_) {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGPIPE);
      struct timespec zero = {0, 0};
      while (sigtimedwait(&set, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  void Raised() { raised_ = true; }

 private:
  sigset_t old_;
  bool was_pending_ = false;
  bool raised_ = false;
};

// Feeds text to in_fd (when open) and collects out_fd (when open) into
// output until both are done. Returns a write failure other than the child
// closing its end, which is not one.
Result<void> Exchange(UniqueFd& in_fd, std::string_view text, UniqueFd& out_fd,
                      std::string* output) {
  if (!in_fd && !out_fd) return {};
  SigpipeGuard guard;
  std::optional<Error> write_error;
  if (in_fd) {
    int flags = fcntl(in_fd.get(), F_GETFL);
    fcntl(in_fd.get(), F_SETFL, flags | O_NONBLOCK);
    if (text.empty()) in_fd = UniqueFd();
  }
  char buf[16384];
  while (in_fd || out_fd) {
    pollfd fds[2];
    nfds_t n = 0;
    int in_index = -1, out_index = -1;
    if (in_fd) {
      in_index = n;
      fds[n++] = {in_fd.get(), POLLOUT, 0};
    }
    if (out_fd) {
      out_index = n;
      fds[n++] = {out_fd.get(), POLLIN, 0};
    }
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::FromErrno("poll", "", errno));
    }
    if (in_index >= 0 && fds[in_index].revents != 0) {
      ssize_t w = write(in_fd.get(), text.data(), text.size());
      if (w >= 0) {
        text.remove_prefix(w);
        if (text.empty()) in_fd = UniqueFd();
      } else if (errno == EPIPE) {
        guard.Raised();
        in_fd = UniqueFd();
      } else if (errno != EINTR && errno != EAGAIN) {
        write_error = Error::FromErrno("write", "|0", errno);
        in_fd = UniqueFd();
      }
    }
    if (out_index >= 0 && fds[out_index].revents != 0) {
      ssize_t r = read(out_fd.get(), buf, sizeof buf);
      if (r > 0) {
        output->append(buf, r);
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        out_fd = UniqueFd();
      }
    }
  }
  if (write_error) return Fail(*write_error);
  return {};
}

Result<int> Wait(pid_t pid) {
  // Wait without reaping first: until stop signals are no longer passed on
  // to it, the pid must not be free for another process to take.
  siginfo_t info;
  while (waitid(P_PID, pid, &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) {
      ForwardStopSignalsTo(0);
      return Fail(Error::FromErrno("wait", "", errno));
    }
  }
  ForwardStopSignalsTo(0);
  int status;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Fail(Error::FromErrno("wait", "", errno));
  }
  return status;
}

std::optional<Error> StatusError(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return std::nullopt;
    return Error("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) {
    std::string message = "signal: " + SignalName(WTERMSIG(status));
    if (WCOREDUMP(status)) message += " (core dumped)";
    return Error(std::move(message));
  }
  return Error("unknown wait status " + std::to_string(status));
}

// Owns one of posix_spawn's objects: made by Init, and given to Destroy
// when Init succeeded.
template <class T, int (*Init)(T*), int (*Destroy)(T*)>
class SpawnObject {
 public:
  SpawnObject() : init_error_(Init(&value_)) {}
  ~SpawnObject() {
    if (init_error_ == 0) Destroy(&value_);
  }
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;
  // 0, or the error number of Init.
  int init_error() const { return init_error_; }
  T* get() { return &value_; }

 private:
  T value_;
  int init_error_;
};

using FileActions = SpawnObject<posix_spawn_file_actions_t, posix_spawn_file_actions_init,
                                posix_spawn_file_actions_destroy>;
using SpawnAttributes =
    SpawnObject<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

// Wires the child's descriptors: stdin_fd becomes 0, out_fd (unless -1)
// becomes 1 and 2, and files[i] becomes 3 + i. Each source is above every
// number it is copied to (AboveStandard; the files moved above 2 + their
// count), so each copy is a real one that clears close-on-exec, and none
// overwrites a source still to be copied. 0, or the error number of the
// first call that failed.
int ChildDescriptors(FileActions& actions, int stdin_fd, int out_fd,
                     const std::vector<UniqueFd>& files) {
  if (int e = actions.init_error()) return e;
  if (int e = posix_spawn_file_actions_adddup2(actions.get(), stdin_fd, STDIN_FILENO)) {
    return e;
  }
  if (out_fd >= 0) {
    if (int e = posix_spawn_file_actions_adddup2(actions.get(), out_fd, STDOUT_FILENO)) {
      return e;
    }
    if (int e = posix_spawn_file_actions_adddup2(actions.get(), out_fd, STDERR_FILENO)) {
      return e;
    }
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    const int to = STDERR_FILENO + 1 + static_cast<int>(i);
    if (int e = posix_spawn_file_actions_adddup2(actions.get(), files[i].get(), to)) {
      return e;
    }
  }
  return 0;
}

// Gives the child every signal at its default action and none blocked,
// whatever this process ignores or blocks (a service manager may start it
// with SIGPIPE ignored, which apt-get and dpkg's maintainer scripts must not
// inherit). The whole set rather than only the signals this process changed:
// glibc's child visits every signal either way, and one outside the set
// costs it a look-up before the reset (with glibc 2.36, 64 sigaction calls
// for the whole set, 122 for a set of one), besides reading the actions
// here first. 0, or the error number of the first call that failed.
int DefaultSignals(SpawnAttributes& attributes) {
  if (int e = attributes.init_error()) return e;
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  if (int e = posix_spawnattr_setsigdefault(attributes.get(), &all)) return e;
  if (int e = posix_spawnattr_setsigmask(attributes.get(), &none)) return e;
  return posix_spawnattr_setflags(attributes.get(),
                                  POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

// Starts the program with posix_spawn; the pid, or a failure to start
// ("fork/exec PATH: REASON"; glibc reports a failed exec as posix_spawn's
// result and reaps that child itself). This process holds back every
// signal from before the child exists until it is named as the target of
// stop signals, so a stop signal that arrives meanwhile reaches the child
// through the handler, once it is named.
Result<pid_t> Spawn(const std::string& path, char* const* argv, char* const* envp,
                    int stdin_fd, int out_fd, const std::vector<UniqueFd>& files,
                    bool forward_stop_signals) {
  FileActions actions;
  SpawnAttributes attributes;
  int err = ChildDescriptors(actions, stdin_fd, out_fd, files);
  if (err == 0) err = DefaultSignals(attributes);
  if (err != 0) return Fail(Error::FromErrno("fork/exec", path, err));
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  pid_t pid = -1;
  err = posix_spawn(&pid, path.c_str(), actions.get(), attributes.get(), argv, envp);
  if (err == 0 && forward_stop_signals) ForwardStopSignalsTo(pid);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (err != 0) return Fail(Error::FromErrno("fork/exec", path, err));
  return pid;
}

Result<void> HasNoNul(std::string_view text, const std::string& path) {
  if (text.find('\0') != std::string_view::npos) {
    return Fail(Error::FromErrno("fork/exec", path, EINVAL));
  }
  return {};
}

// Starts the program and waits for it; the error is a failure to start or
// a failure of the runner itself.
Result<std::optional<Error>> Run(const Command& command, std::string* output) {
  std::vector<std::string> env =
      TRY(ChildEnv(command.env ? *command.env : Environ()));

  std::string path = command.program;
  if (path.find('/') == std::string::npos) {
    if (path.find('\0') != std::string::npos) {
      return Fail(ExecError(path, "executable file not found in $PATH"));
    }
    path = TRY(LookPath(path));
  }
  TRY(HasNoNul(path, path));
  for (const std::string& arg : command.args) TRY(HasNoNul(arg, path));

  std::vector<std::string> argv;
  argv.reserve(command.args.size() + 1);
  argv.push_back(command.program);
  argv.insert(argv.end(), command.args.begin(), command.args.end());

  UniqueFd null_fd;
  bool needs_null = !command.stdin_text || command.output == Output::kDiscard;
  if (needs_null) {
    null_fd = UniqueFd(AboveStandard(open("/dev/null", O_RDWR | O_CLOEXEC)));
    if (!null_fd) return Fail(Error::FromErrno("open", "/dev/null", errno));
  }
  UniqueFd in_read, in_write, out_read, out_write;
  if (command.stdin_text) TRY(MakePipe(in_read, in_write));
  if (command.output == Output::kQuiet) TRY(MakePipe(out_read, out_write));

  int out = command.output == Output::kQuiet     ? out_write.get()
            : command.output == Output::kDiscard ? null_fd.get()
                                                 : -1;
  // The files, each above the numbers they go to in the child.
  std::vector<UniqueFd> files;
  const int above = STDERR_FILENO + 1 + static_cast<int>(command.files.size());
  for (int fd : command.files) {
    files.emplace_back(fcntl(fd, F_DUPFD_CLOEXEC, above));
    if (!files.back()) return Fail(Error::FromErrno("fcntl", "", errno));
  }
  std::vector<char*> c_argv = CStrings(argv);
  std::vector<char*> c_env = CStrings(env);
  pid_t pid = TRY(Spawn(path, c_argv.data(), c_env.data(),
                        command.stdin_text ? in_read.get() : null_fd.get(), out, files,
                        command.forward_stop_signals));

  files.clear();
  in_read = UniqueFd();
  out_write = UniqueFd();
  null_fd = UniqueFd();
  auto exchanged = Exchange(in_write, command.stdin_text ? *command.stdin_text : "",
                            out_read, output);
  int status = TRY(Wait(pid));
  std::optional<Error> failure = StatusError(status);
  if (!failure && !exchanged) return Fail(exchanged.error());
  return failure;
}

}  // namespace

Outcome RunCommand(const Command& command) {
  Outcome outcome;
  auto result = Run(command, &outcome.output);
  if (!result) {
    outcome.error = result.error();
  } else {
    outcome.error = *result;
  }
  return outcome;
}

std::vector<std::string> Environ() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

Result<void> RunQuiet(Command command) { return RunQuiet(std::move(command), RunCommand); }

Result<void> RunQuiet(Command command,
                      const std::function<Outcome(const Command&)>& run) {
  command.output = Output::kQuiet;
  Outcome outcome = run(command);
  if (!outcome.error) return {};
  return Fail(Error::Wrap(command.program + ": ", *outcome.error,
                          ": " + outcome.output));
}

}  // namespace bootwright::platform
