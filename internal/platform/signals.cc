// SPDX-License-Identifier: Apache-2.0
#include "internal/platform/signals.h"

#include <cerrno>
#include <iterator>

namespace bootwright::platform {
namespace {

// Records the first stop signal and passes stop signals on to a named child process. StopSignals
// installs the handler and later puts the old actions back; the handler and ForwardStopSignalsTo
// meet only through the two volatile variables below, which StopSignal reads in part. SignalName
// stands apart and just looks up a description.
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

volatile sig_atomic_t received = 0;
volatile sig_atomic_t child = 0;

void OnStopSignal(int sig) {
  // kill may change errno, and the interrupted code may be about to read it.
  const int saved_errno = errno;
  if (received == 0) received = sig;
  const pid_t target = child;
  // The guard matters because kill with pid 0 would signal this process's whole group.
  if (target > 0) ::kill(target, sig);
  errno = saved_errno;
}

}  // namespace

StopSignals::StopSignals() {
  received = 0;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  // Blocking all three while the handler runs keeps a second stop signal from interrupting it
  // between the test and the store of received.
  for (int sig : kStopSignals) sigaddset(&action.sa_mask, sig);
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
    ::sigaction(kStopSignals[i], &action, &old_[i]);
  }
}

StopSignals::~StopSignals() {
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
    ::sigaction(kStopSignals[i], &old_[i], nullptr);
  }
}

int StopSignal() { return received; }

void ForwardStopSignalsTo(pid_t pid) {
  child = pid;
  // A signal that came before the child was named is passed on here; one
  // that comes after is passed on by the handler. Either way the child
  // gets it at least once.
  if (pid > 0 && received != 0) ::kill(pid, received);
}

std::string SignalName(int sig) {
  static const char* const kNames[] = {
      nullptr,
      "hangup",
      "interrupt",
      "quit",
      "illegal instruction",
      "trace/breakpoint trap",
      "aborted",
      "bus error",
      "floating point exception",
      "killed",
      "user defined signal 1",
      "segmentation fault",
      "user defined signal 2",
      "broken pipe",
      "alarm clock",
      "terminated",
      "stack fault",
      "child exited",
      "continued",
      "stopped (signal)",
      "stopped",
      "stopped (tty input)",
      "stopped (tty output)",
      "urgent I/O condition",
      "CPU time limit exceeded",
      "file size limit exceeded",
      "virtual timer expired",
      "profiling timer expired",
      "window changed",
      "I/O possible",
      "power failure",
      "bad system call",
  };
  // Entry 0 is a null pointer, so sig must be above 0; 15 gives "terminated", and 32 is past the
  // table and gives "signal 32".
  if (sig > 0 && sig < static_cast<int>(std::size(kNames))) return kNames[sig];
  return "signal " + std::to_string(sig);
}

}  // namespace bootwright::platform
