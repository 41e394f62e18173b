// SPDX-License-Identifier: Apache-2.0
// File descriptors: owned, opened again after a signal, written whole.
// Every descriptor is opened with O_CLOEXEC. An error names the operation
// and the path, then gives the system's reason ("open /path: No such file
// or directory"), and keeps errno so that Error::IsNotExist() works.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "internal/platform/error.h"

namespace bootwright::platform {

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int get() const { return fd_; }
  int release();
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now; returns the close error, if any.
  Result<void> Close(std::string_view path);

 private:
  int fd_ = -1;
};

// open(2) and openat(2), repeated while a signal interrupts them: the new
// descriptor, or -1 with errno set.
int OpenRetrying(const char* path, int flags, mode_t mode = 0);
int OpenAtRetrying(int dirfd, const char* path, int flags, mode_t mode = 0);

// The target of the symbolic link that fd (opened with O_PATH|O_NOFOLLOW)
// is, into *target: 0, or -1 with errno set (ENAMETOOLONG for a target of
// PATH_MAX bytes or more).
int ReadLinkAt(int fd, std::string* target);

// Writes all of data to an open descriptor, resuming after a short write and
// after a signal. A failure reads "write PATH: <reason>" (path only names
// the descriptor); a write that takes nothing fails with EIO. Not atomic:
// after a failure part of data may have been written.
Result<void> WriteAll(int fd, std::string_view path, std::string_view data);

}  // namespace bootwright::platform
