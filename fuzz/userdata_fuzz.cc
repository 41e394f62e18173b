// SPDX-License-Identifier: Apache-2.0
// user-data parsing: a record that parses survives being encoded, written,
// read back and decoded, unchanged. The read-back uses the state file's
// limits, as the state file holds this text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz.h"
#include "internal/cloudinit/userdata.h"
#include "internal/platform/yaml.h"

namespace cloudinit = bootwright::cloudinit;
namespace yaml = bootwright::platform::yaml;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto u = cloudinit::ParseUserData(text);
  if (!u) {
    FUZZ_CHECK(u.error().message().starts_with("parsing user-data: yaml: "),
               u.error().message());
    return 0;
  }
  auto written = yaml::Emit(cloudinit::EncodeUserData(*u));
  FUZZ_CHECK(written, written.error().message());
  yaml::Limits limits;
  limits.max_bytes = yaml::kMaxFileBytes;
  auto root = yaml::Parse(*written, limits);
  FUZZ_CHECK(root && *root != nullptr,
             (root ? std::string("null document") : root.error().message()) +
                 "\n" + *written);
  cloudinit::UserData back;
  auto decoded = cloudinit::DecodeUserData(**root, &back);
  FUZZ_CHECK(decoded, decoded.error().message() + "\n" + *written);
  FUZZ_CHECK(back == *u, *written);
  return 0;
}
