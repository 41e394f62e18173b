// SPDX-License-Identifier: Apache-2.0
// The round trip every record of the state file makes: encoded, written as
// YAML, read back under the state file's limits and decoded, it comes back
// unchanged.
#pragma once

#include <string>

#include "fuzz/fuzz.h"
#include "internal/yaml/yaml.h"

namespace bootwright::fuzz {

template <class Record, class Encode, class Decode>
void CheckRoundTrip(const Record& record, Encode encode, Decode decode) {
  namespace yaml = bootwright::yaml;
  yaml::Document built;
  auto written = yaml::Emit(encode(built, record));
  FUZZ_CHECK(written, written.error().message());
  yaml::Limits limits;
  limits.max_bytes = yaml::kMaxFileBytes;
  auto doc = yaml::Parse(*written, limits);
  FUZZ_CHECK(doc && doc->root() != nullptr,
             (doc ? std::string("null document") : doc.error().message()) +
                 "\n" + *written);
  Record back;
  auto decoded = decode(*doc->root(), &back);
  FUZZ_CHECK(decoded, decoded.error().message() + "\n" + *written);
  FUZZ_CHECK(back == record, *written);
}

}  // namespace bootwright::fuzz
