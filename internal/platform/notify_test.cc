// SPDX-License-Identifier: Apache-2.0
#include "internal/platform/notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "internal/platform/fd.h"
#include "internal/platform/testing.h"

namespace bootwright::platform {
namespace {

// A datagram socket bound to name (a path, or "@" and an abstract name).
UniqueFd Listen(const std::string& name) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, name.data(), name.size());
  // The length tells the kernel where the name ends. An abstract name is all the bytes counted, so
  // adding even one trailing zero would bind a different name; a path counts its terminating NUL
  // too, which the zeroed struct supplies.
  socklen_t length = offsetof(sockaddr_un, sun_path) + name.size();
  if (name[0] == '@') {
    address.sun_path[0] = '\0';
  } else {
    ++length;
  }
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length), 0) << name;
  return fd;
}

std::string Receive(const UniqueFd& fd) {
  char buffer[64] = {};
  // NotifyReady has returned by now, so its datagram is already queued; not waiting turns a
  // missing one into "(nothing)" instead of a hung test.
  ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
  return n < 0 ? "(nothing)" : std::string(buffer, static_cast<std::size_t>(n));
}

using NotifyTest = testing::TempDirTest;

TEST_F(NotifyTest, SendsReadyToAPathOrAnAbstractName) {
  // Abstract names live outside the scratch directory, so the process id keeps concurrent runs
  // apart.
  for (const std::string& name :
       {Path("notify"), "@bootwright-notify-test-" + std::to_string(::getpid())}) {
    UniqueFd listener = Listen(name);
    ASSERT_TRUE(NotifyReady(name)) << name;
    EXPECT_EQ(Receive(listener), "READY=1") << name;
  }
}

TEST_F(NotifyTest, TakingTheSocketRemovesItFromTheEnvironment) {
  testing::ScopedEnv env("NOTIFY_SOCKET", Path("notify"));
  EXPECT_EQ(TakeNotifySocket(), Path("notify"));
  EXPECT_EQ(std::getenv("NOTIFY_SOCKET"), nullptr);
  // The first call unset the variable, so a second finds nothing to take.
  EXPECT_EQ(TakeNotifySocket(), "");
}

TEST_F(NotifyTest, NoSocketSendsNothingAndABadOneFails) {
  EXPECT_TRUE(NotifyReady(""));
  auto missing = NotifyReady(Path("none"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "notify " + Path("none") + ": No such file or directory");
  EXPECT_FALSE(NotifyReady("relative"));
  // 201 bytes, more than the 108 that sun_path holds on Linux.
  EXPECT_FALSE(NotifyReady("/" + std::string(200, 'x')));
}

}  // namespace
}  // namespace bootwright::platform
