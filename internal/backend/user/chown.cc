// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/user/chown.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <limits>
#include <string>

#include "internal/platform/quote.h"

namespace bootwright::backend::user {
namespace {

using platform::Error;
using platform::Fail;
using platform::Result;

// A decimal id: ASCII digits only, within the range of uid_t/gid_t, and not
// the all-ones value that fchown reads as "leave unchanged".
template <class Id>
Result<Id> parseId(std::string_view text, std::string_view what) {
  Id value{};
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end ||
      value == std::numeric_limits<Id>::max()) {
    std::string message("invalid ");
    message.append(what).append(" ").append(platform::Quote(text));
    return Fail(Error(std::move(message)));
  }
  return value;
}

}  // namespace

Result<void> chown(int fd, std::string_view path,
                   const platform::Account& account) {
  const uid_t uid = TRY(parseId<uid_t>(account.uid, "user id"));
  const gid_t gid = TRY(parseId<gid_t>(account.gid, "group id"));
  int rc;
  do {
    rc = ::fchown(fd, uid, gid);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return Fail(Error::FromErrno("chown", path, errno));
  return {};
}

}  // namespace bootwright::backend::user
