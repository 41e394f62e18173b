// SPDX-License-Identifier: Apache-2.0
// The SSH key merge, in a scratch home owned by the running user. It only
// appends; a call that fails leaves the key file as it was; a second call
// with the same keys appends nothing; and afterwards every key given is in
// the file.
//
// Input: whether the key file exists and its content, then the keys; a key
// may be stretched to the line scanner's limit.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "fuzz/fuzz.h"
#include "internal/backend/user/builtin_internal.h"
#include "internal/platform/lines.h"
#include "internal/platform/unicode.h"

namespace user = bootwright::backend::user;
using bootwright::platform::TrimSpace;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  FuzzedDataProvider in(data, size);
  bootwright::platform::Account account{
      .name = "fuzz",
      .uid = getuid(),
      .gid = getgid(),
      .home = bootwright::fuzz::FreshDir("home"),
  };
  const std::string ssh = account.home + "/.ssh";
  const std::string path = ssh + "/authorized_keys";
  std::optional<std::string> before;
  if (in.ConsumeBool()) {
    mkdir(ssh.c_str(), 0700);
    before = in.ConsumeRandomLengthString(4096);
    bootwright::fuzz::WriteOrDie(path, *before, 0600);
  }
  std::vector<std::string> keys(in.ConsumeIntegralInRange(0, 5));
  for (std::string& k : keys) {
    k = in.ConsumeRandomLengthString(256);
    if (in.ConsumeIntegralInRange(0, 15) == 0) {
      k.append(bootwright::platform::kMaxLineBytes - 2 +
                   in.ConsumeIntegralInRange(0, 3),
               'A');
    }
  }

  auto r = user::addAuthorizedKeys(bootwright::platform::Machine(), account, keys);
  const std::optional<std::string> after = bootwright::fuzz::ReadIfAny(path);
  if (!r) {
    FUZZ_CHECK(after == before, "a failed call (" + r.error().message() +
                                    ") changed the file");
    return 0;
  }
  const std::string old_text = before.value_or("");
  const std::string new_text = after.value_or("");
  FUZZ_CHECK(new_text.starts_with(old_text), "not an append:\n" + new_text);

  auto lines = bootwright::platform::ScanLines(new_text);
  FUZZ_CHECK(lines, "the merged file cannot be read back: " +
                        lines.error().message());
  std::unordered_set<std::string> identities;
  for (const std::string& line : *lines) {
    identities.insert(user::keyIdentity(TrimSpace(line)));
  }
  for (const std::string& k : keys) {
    std::string_view key = TrimSpace(k);
    if (key.empty()) continue;
    FUZZ_CHECK(identities.contains(user::keyIdentity(key)),
               "key missing after the merge: " + std::string(key));
  }

  auto again = user::addAuthorizedKeys(bootwright::platform::Machine(), account, keys);
  FUZZ_CHECK(again, "a second call failed: " + again.error().message());
  FUZZ_CHECK(bootwright::fuzz::ReadIfAny(path).value_or("") == new_text,
             "a second call appended");
  return 0;
}
