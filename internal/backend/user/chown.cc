// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/user/chown.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "internal/platform/quote.h"

namespace bootwright::backend::user {
namespace {

using platform::Error;
using platform::Fail;
using platform::Result;

// fchown reads the all-ones id as "leave unchanged": an account that the
// user database gives with such an id is refused rather than half handed
// over.
template <class Id>
Result<void> checkId(Id id, std::string_view what) {
  if (id != static_cast<Id>(-1)) return {};
  std::string message("invalid ");
  message.append(what).append(" ").append(platform::Quote(std::to_string(id)));
  return Fail(Error(std::move(message)));
}

}  // namespace

Result<void> chown(int fd, std::string_view path,
                   const platform::Account& account) {
  TRY(checkId(account.uid, "user id"));
  TRY(checkId(account.gid, "group id"));
  int rc;
  do {
    rc = ::fchown(fd, account.uid, account.gid);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return Fail(Error::FromErrno("chown", path, errno));
  return {};
}

}  // namespace bootwright::backend::user
