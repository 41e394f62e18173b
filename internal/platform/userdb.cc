// SPDX-License-Identifier: Apache-2.0
#include "internal/platform/userdb.h"

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/platform/quote.h"

namespace bootwright::platform {
namespace {

constexpr std::size_t kMaxBuffer = 1 << 20;

// Runs lookup(&pw, buffer, size, &result) with a buffer that grows while the
// entry does not fit. Gives the account, nullopt when there is none, or the
// system's error number.
template <class Lookup>
Result<std::optional<Account>> LookupWithBuffer(Lookup lookup) {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::size_t size = hint > 0 ? static_cast<std::size_t>(hint) : 1024;
  std::vector<char> buf;
  for (;;) {
    buf.resize(size);
    passwd pw{};
    passwd* result = nullptr;
    int err = lookup(&pw, buf.data(), buf.size(), &result);
    if (err == ERANGE && size < kMaxBuffer) {
      size *= 2;
      continue;
    }
    // Some name services say "not found" with an error number.
    if (err == 0 || err == ENOENT || err == ESRCH) {
      if (result == nullptr) return std::optional<Account>();
      return std::optional<Account>(
          Account{result->pw_name, result->pw_uid, result->pw_gid, result->pw_dir});
    }
    return Fail(Error(std::strerror(err), err));
  }
}

// The id that text names: decimal digits only, within the range of uid_t,
// and not (uid_t)-1, which stands for "no id" in the calls that take one.
std::optional<uid_t> UserIdOf(std::string_view text) {
  constexpr std::uint64_t kLimit = std::numeric_limits<uid_t>::max();
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || value >= kLimit) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value >= kLimit) return std::nullopt;
  return static_cast<uid_t>(value);
}

}  // namespace

Result<Account> LookupUser(const std::string& name) {
  // A name holding a NUL byte would be looked up cut short; no account has
  // such a name.
  if (name.find('\0') != std::string::npos) {
    return Fail("user: unknown user " + QuoteIfUnprintable(name));
  }
  auto found = LookupWithBuffer(
      [&](passwd* pw, char* buf, std::size_t size, passwd** result) {
        return ::getpwnam_r(name.c_str(), pw, buf, size, result);
      });
  if (!found) {
    return Fail(Error::Wrap("user: lookup username " + QuoteIfUnprintable(name) + ": ",
                            found.error()));
  }
  if (!*found) return Fail("user: unknown user " + QuoteIfUnprintable(name));
  return std::move(**found);
}

Result<uid_t> ParseUserId(const std::string& uid) {
  const std::optional<uid_t> id = UserIdOf(uid);
  if (!id) return Fail("user: invalid userid " + Quote(uid));
  return *id;
}

Result<Account> LookupUid(uid_t uid) {
  auto found = LookupWithBuffer(
      [&](passwd* pw, char* buf, std::size_t size, passwd** result) {
        return ::getpwuid_r(uid, pw, buf, size, result);
      });
  if (!found) {
    return Fail(Error::Wrap("user: lookup userid " + std::to_string(uid) + ": ",
                            found.error()));
  }
  if (!*found) return Fail("user: unknown userid " + std::to_string(uid));
  return std::move(**found);
}

Result<Account> LookupUserId(const std::string& uid) {
  return LookupUid(TRY(ParseUserId(uid)));
}

Result<gid_t> LookupGroup(const std::string& name) {
  if (name.find('\0') != std::string::npos) {
    return Fail("group: unknown group " + QuoteIfUnprintable(name));
  }
  long hint = ::sysconf(_SC_GETGR_R_SIZE_MAX);
  std::size_t size = hint > 0 ? static_cast<std::size_t>(hint) : 1024;
  std::vector<char> buf;
  for (;;) {
    buf.resize(size);
    group gr{};
    group* result = nullptr;
    int err = ::getgrnam_r(name.c_str(), &gr, buf.data(), buf.size(), &result);
    if (err == ERANGE && size < kMaxBuffer) {
      size *= 2;
      continue;
    }
    if (err == 0 || err == ENOENT || err == ESRCH) {
      if (result == nullptr) return Fail("group: unknown group " + QuoteIfUnprintable(name));
      return result->gr_gid;
    }
    return Fail(Error::Wrap("group: lookup groupname " + QuoteIfUnprintable(name) + ": ",
                            Error(std::strerror(err), err)));
  }
}

}  // namespace bootwright::platform
