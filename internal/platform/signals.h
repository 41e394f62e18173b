// SPDX-License-Identifier: Apache-2.0
// Stop signals: SIGTERM, SIGINT and SIGHUP end a pass through its normal way
// out, so that what it set up (a mounted drive) is still released.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <string>

namespace bootwright::platform {

// While an object of this class lives, SIGTERM, SIGINT and SIGHUP do not end
// the process. The first one received is recorded (StopSignal gives it) and
// passed on to the program that RunCommand is waiting for, if any, so that a
// long step ends promptly. The handler only stores numbers and calls kill,
// which is async-signal-safe; system calls it interrupts are restarted.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();  // restores the previous actions
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction old_[3];
};

// The stop signal received since the last StopSignals object was made, or 0.
int StopSignal();

// The runner's side: the child that a stop signal is passed on to, 0 for
// none. A child named after a stop signal was received gets it at once.
void ForwardStopSignalsTo(pid_t pid);

// The fixed English description of signal sig, the same on every machine
// and in every locale, as a failure reads it after "signal: ": for signals 1
// to 31 the C library's description with its first letter in lower case
// ("hangup", "interrupt", "killed", "terminated", "stopped (signal)"; "CPU
// time limit exceeded" and "I/O possible" keep their capitals); "signal N"
// for any other number, such as a real-time signal.
std::string SignalName(int sig);

}  // namespace bootwright::platform
