// SPDX-License-Identifier: Apache-2.0
#include "internal/platform/log.h"

#include <unistd.h>

#include <cstdio>

#include "internal/platform/fd.h"
#include "internal/platform/log_internal.h"

namespace bootwright::platform {

// Writes log messages to standard error. LogLine joins the prefix from LogPrefix, the message and
// a line feed if needed into one string before handing it to WriteAll.
std::string LogPrefix(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[64];
  // tm_year counts from 1900 and tm_mon from 0.
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

void LogLine(std::string_view message) {
  std::string line = LogPrefix(std::time(nullptr));
  line.append(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  // Nowhere to report a failing standard error.
  (void)WriteAll(STDERR_FILENO, "/dev/stderr", line);
}

}  // namespace bootwright::platform
