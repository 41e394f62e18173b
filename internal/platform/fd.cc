// SPDX-License-Identifier: Apache-2.0
#include "internal/platform/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace bootwright::platform {

// Gives each descriptor one owner and repeats system calls that a signal interrupts. Moving,
// closing and destroying go by fd_, where a negative value means nothing is held; release()
// empties it, so that a descriptor handed on is not closed twice.
UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

Result<void> UniqueFd::Close(std::string_view path) {
  // Emptied before the close, so that the destructor does not close the same number again, even
  // when this close fails.
  int fd = release();
  if (fd < 0) return {};
  if (::close(fd) != 0) return Fail(Error::FromErrno("close", path, errno));
  return {};
}

int OpenRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int OpenAtRetrying(int dirfd, const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(dirfd, path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int ReadLinkAt(int fd, std::string* target) {
  target->assign(PATH_MAX, '\0');
  ssize_t n = ::readlinkat(fd, "", target->data(), target->size());
  if (n < 0) return -1;
  // readlinkat cuts a long target without an error, so a full buffer counts as too long.
  if (static_cast<std::size_t>(n) >= target->size()) {
    errno = ENAMETOOLONG;
    return -1;
  }
  target->resize(static_cast<std::size_t>(n));
  return 0;
}

Result<void> WriteAll(int fd, std::string_view path, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::FromErrno("write", path, errno));
    }
    if (n == 0) return Fail(Error::FromErrno("write", path, EIO));
    // With 10 bytes left and n = 4, the next pass writes the last 6.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace bootwright::platform
