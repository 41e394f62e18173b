// SPDX-License-Identifier: Apache-2.0
#include "internal/platform/notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "internal/platform/fd.h"

namespace bootwright::platform {

// Carries the readiness message in two steps: the socket's name is taken out of the environment
// first, and a later call sends one datagram to it. The caller holds the name in between, as no
// state is kept here. The name is copied before unsetenv, which may invalidate getenv's pointer.
std::string TakeNotifySocket() {
  const char* value = std::getenv("NOTIFY_SOCKET");
  std::string socket = value != nullptr ? value : "";
  ::unsetenv("NOTIFY_SOCKET");
  return socket;
}

Result<void> NotifyReady(const std::string& socket) {
  if (socket.empty()) return {};
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path needs its terminating zero within sun_path; an abstract name
  // (its "@" sent as a zero byte) is counted by the length alone.
  const bool abstract = socket[0] == '@';
  if ((socket[0] != '/' && !abstract) ||
      socket.size() + (abstract ? 0 : 1) > sizeof address.sun_path) {
    return Fail(Error::FromErrno("notify", socket, EINVAL));
  }
  std::memcpy(address.sun_path, socket.data(), socket.size());
  if (abstract) address.sun_path[0] = '\0';
  // The length counts used bytes only: "/run/n" adds 6 and 1 for its zero, "@n" adds just 2, since
  // a trailing zero would become part of an abstract name.
  const auto length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket.size() + (abstract ? 0 : 1));
  UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return Fail(Error::FromErrno("notify", socket, errno));
  constexpr std::string_view message = "READY=1";
  if (::sendto(fd.get(), message.data(), message.size(), MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&address), length) < 0) {
    return Fail(Error::FromErrno("notify", socket, errno));
  }
  return {};
}

}  // namespace bootwright::platform
