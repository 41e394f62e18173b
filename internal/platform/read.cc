// SPDX-License-Identifier: Apache-2.0
// Reads: whole files, and files of outside origin within a limit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "internal/platform/read.h"

namespace bootwright::platform {
namespace {

// "read PATH: file larger than N bytes"
Error TooLarge(std::string_view path, std::size_t max_bytes) {
  std::string message("read ");
  message.append(path).append(": file larger than ")
      .append(std::to_string(max_bytes)).append(" bytes");
  return Error(std::move(message));
}

}  // namespace

// Reads from the descriptor's current offset until end of file and leaves it open for its owner.
// On a failure the bytes gathered so far are dropped.
Result<std::string> ReadAll(int fd, std::string_view path, std::size_t max_bytes) {
  std::string data;
  char buf[65536];
  for (;;) {
    std::size_t want = sizeof buf;
    // The one byte over the limit tells a full file from one too large: with a limit of 10 and 10
    // bytes held, want is 1; a read of 0 then ends the loop, a read of 1 makes 11 and fails.
    if (max_bytes > 0) want = std::min(want, max_bytes + 1 - data.size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      // A signal came before any byte was read, so nothing is lost by trying again.
      if (errno == EINTR) continue;
      return Fail(Error::FromErrno("read", path, errno));
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
    if (max_bytes > 0 && data.size() > max_bytes) return Fail(TooLarge(path, max_bytes));
  }
  return data;
}

Result<std::string> ReadFile(const RootedPath& at, std::size_t max_bytes) {
  UniqueFd fd(at.Open(O_RDONLY | O_CLOEXEC));
  if (!fd) return Fail(Error::FromErrno("open", at.Show(), errno));
  return ReadAll(fd.get(), at.Show(), max_bytes);
}

Result<UniqueFd> OpenRegularFile(const RootedPath& at, std::size_t* size, Links links) {
  const int nofollow = links == Links::kRefuse ? O_NOFOLLOW : 0;
  // Built before the open, so that no call comes between a failure and the use of errno.
  const std::string shown = at.Show();
  // O_NOCTTY keeps a terminal at the path from becoming the process's controlling one.
  UniqueFd fd(at.Open(O_RDONLY | nofollow | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return Fail(Error::FromErrno("open", shown, errno));
  struct stat st;
  // Asked of the descriptor, so type and size belong to the file opened even if the path is
  // renamed meanwhile.
  if (::fstat(fd.get(), &st) != 0) return Fail(Error::FromErrno("stat", shown, errno));
  // A directory opens for reading without error, so the refusal is made here.
  if (S_ISDIR(st.st_mode)) return Fail(Error::FromErrno("read", shown, EISDIR));
  if (!S_ISREG(st.st_mode)) {
    std::string message("read ");
    message.append(shown).append(": not a regular file");
    return Fail(Error(std::move(message)));
  }
  // Reads of a regular file never block; the flag only served the open.
  int flags = ::fcntl(fd.get(), F_GETFL);
  // Clears this one flag and keeps the others.
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return Fail(Error::FromErrno("fcntl", shown, errno));
  }
  *size = static_cast<std::size_t>(st.st_size);
  return fd;
}

Result<std::string> ReadRegularFile(const RootedPath& at, std::size_t max_bytes) {
  std::size_t size = 0;
  UniqueFd fd = TRY(OpenRegularFile(at, &size, Links::kFollow));
  const std::string shown = at.Show();
  // A size equal to the limit passes. Files in /proc often report 0 and pass too, which leaves the
  // limit to ReadAll's count.
  if (size > max_bytes) return Fail(TooLarge(shown, max_bytes));
  // Bounded again: the file may grow while it is read.
  return ReadAll(fd.get(), shown, max_bytes);
}

}  // namespace bootwright::platform
