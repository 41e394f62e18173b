// SPDX-License-Identifier: Apache-2.0
// user-data parsing: a record that parses survives being encoded, written,
// read back and decoded, unchanged but for its passwords in clear text,
// which the state holds as their hashes alone. The read-back uses the state
// file's limits, as the state file holds this text. The same text's files,
// packages and commands parse, or fail as a parse of user-data fails, and
// no content passes its limit.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz.h"
#include "fuzz/round_trip.h"
#include "internal/cloudinit/actions.h"
#include "internal/cloudinit/passwords.h"
#include "internal/cloudinit/userdata.h"

namespace cloudinit = bootwright::cloudinit;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto a = cloudinit::ParseActions(text); a) {
    std::size_t total = 0;
    for (const cloudinit::WriteFile& f : a->WriteFiles) {
      FUZZ_CHECK(f.Content.size() <= cloudinit::kMaxWriteFileBytes, f.Path);
      total += f.Content.size();
    }
    FUZZ_CHECK(total <= cloudinit::kMaxWriteFilesBytes, "write_files total");
  } else {
    FUZZ_CHECK(a.error().message().starts_with("parsing user-data: yaml: "),
               a.error().message());
  }
  auto u = cloudinit::ParseUserData(text);
  if (!u) {
    FUZZ_CHECK(u.error().message().starts_with("parsing user-data: yaml: "),
               u.error().message());
    return 0;
  }
  // What the state holds: passwords in clear text only as their hashes.
  bootwright::fuzz::CheckRoundTrip(cloudinit::AsRecorded(*u), cloudinit::EncodeUserData,
                                   cloudinit::DecodeUserData);
  return 0;
}
