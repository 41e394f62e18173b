// SPDX-License-Identifier: Apache-2.0
// measure: runs commands over and over, round-robin, and prints for each the
// median and the spread of its wall time, CPU time (user + system, its
// waited-for children included) and peak resident set size.
//
//   measure [-n RUNS] [-w WARMUP] [-b BEFORE] -- LABEL PROG ARGS... [-- LABEL PROG ARGS...]...
//
// Every round runs each command once, in the order given, so that a noisy
// machine weighs on all of them alike. BEFORE, when given, is a shell
// command run (untimed) before each run of each command, with $MEASURE_LABEL
// naming the command about to run. The commands' standard output and
// standard error go to /dev/null; a command that does not exit with status 0
// ends the measurement with its label.
//
// Output, one line per command:
//   LABEL wall_us MEDIAN P10 P90 cpu_us MEDIAN P10 P90 rss_kib MEDIAN MIN MAX
//         faults MEDIAN MIN MAX
// (faults: minor and major page faults, a steadier figure than time).
//
// Built statically and kept free of the C++ library: a spawned child's peak
// RSS counts the address space it leaves at exec, here this small program's.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

struct Command {
  const char* label;
  char** argv;
  long* wall_us;
  long* cpu_us;
  long* rss_kib;
  long* faults;
};

long Micros(const timeval& t) { return t.tv_sec * 1000000L + t.tv_usec; }

long NowMicros() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000L + t.tv_nsec / 1000;
}

int Compare(const void* a, const void* b) {
  long x = *static_cast<const long*>(a);
  long y = *static_cast<const long*>(b);
  return (x > y) - (x < y);
}

// The value at fraction q of the sorted samples (nearest rank).
long Quantile(const long* sorted, int n, double q) {
  int i = static_cast<int>(q * (n - 1) + 0.5);
  return sorted[i];
}

void Before(const char* before, const char* label) {
  if (before == nullptr) return;
  setenv("MEASURE_LABEL", label, 1);
  char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                  const_cast<char*>(before), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) {
    std::perror("measure: sh");
    std::exit(1);
  }
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "measure: before %s: command failed\n", label);
    std::exit(1);
  }
}

// One run: wall time around start and wait, the child's rusage. The child
// is started as bare as can be (vfork, its standard descriptors onto
// null_fd, exec), so that what a run costs is the program's own work and
// not this launcher's.
void RunOnce(const Command& c, int null_fd, long* wall, long* cpu, long* rss,
             long* faults) {
  static volatile int exec_errno;
  exec_errno = 0;
  long start = NowMicros();
  pid_t pid = vfork();
  if (pid == 0) {
    if (dup2(null_fd, 0) < 0 || dup2(null_fd, 1) < 0 || dup2(null_fd, 2) < 0) {
      exec_errno = errno;
      _exit(127);
    }
    execve(c.argv[0], c.argv, environ);
    exec_errno = errno;
    _exit(127);
  }
  if (pid < 0 || exec_errno != 0) {
    std::fprintf(stderr, "measure: %s: %s: %s\n", c.label, c.argv[0],
                 std::strerror(pid < 0 ? errno : exec_errno));
    std::exit(1);
  }
  int status;
  rusage ru;
  while (wait4(pid, &status, 0, &ru) < 0) {
    if (errno != EINTR) {
      std::perror("measure: wait4");
      std::exit(1);
    }
  }
  *wall = NowMicros() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "measure: %s: exit status %d\n", c.label,
                 WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    std::exit(1);
  }
  *cpu = Micros(ru.ru_utime) + Micros(ru.ru_stime);
  *rss = ru.ru_maxrss;
  *faults = ru.ru_minflt + ru.ru_majflt;
}

void Report(const Command& c, int n) {
  long* all[] = {c.wall_us, c.cpu_us, c.rss_kib, c.faults};
  for (long* v : all) std::qsort(v, n, sizeof(long), Compare);
  std::printf(
      "%s wall_us %ld %ld %ld cpu_us %ld %ld %ld rss_kib %ld %ld %ld "
      "faults %ld %ld %ld\n",
      c.label, Quantile(c.wall_us, n, 0.5), Quantile(c.wall_us, n, 0.1),
      Quantile(c.wall_us, n, 0.9), Quantile(c.cpu_us, n, 0.5),
      Quantile(c.cpu_us, n, 0.1), Quantile(c.cpu_us, n, 0.9),
      Quantile(c.rss_kib, n, 0.5), c.rss_kib[0], c.rss_kib[n - 1],
      Quantile(c.faults, n, 0.5), c.faults[0], c.faults[n - 1]);
}

[[noreturn]] void Usage() {
  std::fputs(
      "usage: measure [-n RUNS] [-w WARMUP] [-b BEFORE] -- LABEL PROG "
      "ARGS... [-- LABEL PROG ARGS...]...\n",
      stderr);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 100;
  int warmup = 5;
  const char* before = nullptr;
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (i + 1 >= argc) Usage();
    if (std::strcmp(argv[i], "-n") == 0) {
      runs = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "-w") == 0) {
      warmup = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "-b") == 0) {
      before = argv[++i];
    } else {
      Usage();
    }
  }
  if (runs < 1 || warmup < 0 || i >= argc) Usage();

  // Split the rest at "--" into commands; the separators become the argv
  // terminators.
  Command commands[64];
  int count = 0;
  while (i < argc) {
    argv[i] = nullptr;  // the "--" before this command
    ++i;
    if (i + 1 >= argc || count == 64) Usage();
    Command& c = commands[count++];
    c.label = argv[i];
    c.argv = &argv[i + 1];
    while (i < argc && (argv[i] == nullptr || std::strcmp(argv[i], "--") != 0)) ++i;
    c.wall_us = static_cast<long*>(std::calloc(runs, sizeof(long)));
    c.cpu_us = static_cast<long*>(std::calloc(runs, sizeof(long)));
    c.rss_kib = static_cast<long*>(std::calloc(runs, sizeof(long)));
    c.faults = static_cast<long*>(std::calloc(runs, sizeof(long)));
    if (c.wall_us == nullptr || c.cpu_us == nullptr || c.rss_kib == nullptr ||
        c.faults == nullptr) {
      std::perror("measure");
      return 1;
    }
  }

  int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) {
    std::perror("measure: /dev/null");
    return 1;
  }

  for (int round = -warmup; round < runs; ++round) {
    for (int k = 0; k < count; ++k) {
      Command& c = commands[k];
      Before(before, c.label);
      long wall, cpu, rss, faults;
      RunOnce(c, null_fd, &wall, &cpu, &rss, &faults);
      if (round >= 0) {
        c.wall_us[round] = wall;
        c.cpu_us[round] = cpu;
        c.rss_kib[round] = rss;
        c.faults[round] = faults;
      }
    }
  }
  for (int k = 0; k < count; ++k) Report(commands[k], runs);
  return 0;
}
