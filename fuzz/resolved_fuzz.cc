// SPDX-License-Identifier: Apache-2.0
// The resolver configuration edit. Every line it does not own is kept byte
// for byte and in order; it adds at most a "[Resolve]" header and the two
// directives; the same edit made twice gives the same file; and an edit
// that fails leaves the file as it was.
//
// Input: whether the file exists, its content, then the name server entries.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz.h"
#include "internal/backend/network/resolver.h"
#include "internal/backend/network/resolver_internal.h"
#include "internal/platform/unicode.h"

namespace network = bootwright::backend::network;
using bootwright::cloudinit::NetworkEntry;
using bootwright::platform::TrimSpace;

namespace {

// A line setDirective may take over: a DNS or Domains line, commented out
// or not.
bool Owned(std::string_view line) {
  std::string_view t = TrimSpace(line);
  if (t.starts_with('#')) t = TrimSpace(t.substr(1));
  return t.starts_with("DNS=") || t.starts_with("Domains=");
}

// The file's lines, as the edit reads them; a missing file is a bare section
// header.
std::vector<std::string> Lines(const std::optional<std::string>& content) {
  if (!content) return {"[Resolve]"};
  return network::resolvedConfLines(*content);
}

std::vector<std::string> NotOwned(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    if (!Owned(l)) out.push_back(l);
  }
  return out;
}

bool HasHeader(const std::vector<std::string>& lines) {
  for (const std::string& l : lines) {
    if (TrimSpace(l) == "[Resolve]") return true;
  }
  return false;
}

std::vector<std::string> Strings(FuzzedDataProvider& in) {
  std::vector<std::string> out(in.ConsumeIntegralInRange(0, 3));
  for (std::string& s : out) s = in.ConsumeRandomLengthString(64);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string path = bootwright::fuzz::FreshDir("resolved") + "/resolved.conf";
  std::optional<std::string> before;
  if (in.ConsumeBool()) {
    before = in.ConsumeRandomLengthString(4096);
    bootwright::fuzz::WriteOrDie(path, *before);
  }
  std::vector<NetworkEntry> ns(in.ConsumeIntegralInRange(0, 3));
  for (NetworkEntry& e : ns) {
    e.Type = "nameserver";
    e.Address = Strings(in);
    e.Search = Strings(in);
  }

  auto r = network::writeResolvedConf(bootwright::platform::Root(), path, ns);
  const std::optional<std::string> after = bootwright::fuzz::ReadIfAny(path);
  if (!r) {
    FUZZ_CHECK(after == before, "a failed edit (" + r.error().message() +
                                    ") changed the file");
    return 0;
  }
  FUZZ_CHECK(after.has_value() && after->ends_with('\n'), "no file written");

  const std::vector<std::string> old_lines = Lines(before);
  const std::vector<std::string> new_lines = Lines(after);
  std::vector<std::string> kept = NotOwned(old_lines);
  if (!HasHeader(old_lines)) kept.push_back("[Resolve]");
  FUZZ_CHECK(NotOwned(new_lines) == kept, *after);
  FUZZ_CHECK(new_lines.size() >= old_lines.size() &&
                 new_lines.size() <= old_lines.size() + 3,
             *after);

  auto again = network::writeResolvedConf(bootwright::platform::Root(), path, ns);
  FUZZ_CHECK(again, again.error().message());
  FUZZ_CHECK(bootwright::fuzz::ReadIfAny(path) == after,
             "a second edit changed the file");
  return 0;
}
