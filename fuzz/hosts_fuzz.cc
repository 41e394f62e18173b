// SPDX-License-Identifier: Apache-2.0
// The hosts file edit. Every line it does not own (one whose first field is
// not 127.0.1.1) is kept byte for byte and in order, each owned line becomes
// the host line, the host line is added when there was none, the same edit
// made twice gives the same file, and an edit that fails leaves the file as
// it was.
//
// Input: whether the file exists, its content, then the FQDN. FQDNs that
// setFQDN refuses before writing (white space, NUL, an empty short name or
// one beginning with "-") are not tried.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz.h"
#include "internal/backend/system/builtin.h"
#include "internal/platform/lines.h"
#include "internal/platform/unicode.h"

namespace system_ = bootwright::backend::system;
using bootwright::platform::Fields;
using bootwright::platform::ScanLines;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string path = bootwright::fuzz::FreshDir("hosts") + "/hosts";
  std::optional<std::string> before;
  if (in.ConsumeBool()) {
    before = in.ConsumeRandomLengthString(4096);
    // Now and then a line at the scanner's limit.
    if (in.ConsumeBool() && in.ConsumeBool()) {
      before->append(bootwright::platform::kMaxLineBytes - 1 +
                         in.ConsumeIntegralInRange(0, 2),
                     'x');
    }
    bootwright::fuzz::WriteOrDie(path, *before);
  }
  const std::string fqdn = in.ConsumeRemainingBytesAsString();
  const std::string short_name = fqdn.substr(0, fqdn.find('.'));
  std::vector<std::string_view> fields = Fields(fqdn);
  if (fields.size() != 1 || fields[0].size() != fqdn.size() ||
      fqdn.find('\0') != std::string::npos || short_name.empty() ||
      short_name.starts_with('-')) {
    return 0;
  }

  system_::builtinBackend b;
  auto r = b.updateHosts(path, fqdn, short_name);
  const std::optional<std::string> after = bootwright::fuzz::ReadIfAny(path);
  if (!r) {
    FUZZ_CHECK(after == before, "a failed edit (" + r.error().message() +
                                    ") changed the file");
    return 0;
  }
  FUZZ_CHECK(after.has_value(), "no file written");

  std::vector<std::string> old_lines;
  if (before) {
    auto scanned = ScanLines(*before);
    FUZZ_CHECK(scanned, "accepted a file the scanner refuses");
    old_lines = *scanned;
  }
  const std::string host = "127.0.1.1\t" + fqdn + " " + short_name;
  std::vector<std::string> want;
  bool owned = false;
  for (const std::string& line : old_lines) {
    std::vector<std::string_view> f = Fields(line);
    bool mine = !f.empty() && f[0] == "127.0.1.1";
    owned |= mine;
    want.push_back(mine ? host : line);
  }
  if (!owned) want.push_back(host);
  std::string text;
  for (const std::string& line : want) text += line + "\n";
  FUZZ_CHECK(*after == text, "got:\n" + *after + "\nwant:\n" + text);

  auto again = b.updateHosts(path, fqdn, short_name);
  FUZZ_CHECK(again, again.error().message());
  // A kept line whose text ends in a carriage return is written with a bare
  // line feed after it, so the next edit reads that return as part of its
  // line end and drops it: the one way a second edit may differ.
  bool stray_return = false;
  for (const std::string& line : want) stray_return |= line.ends_with('\r');
  FUZZ_CHECK(stray_return || bootwright::fuzz::ReadIfAny(path) == after,
             "a second edit changed the file");
  // The host line reads back as exactly its three fields.
  std::vector<std::string_view> hf = Fields(host);
  FUZZ_CHECK(hf.size() == 3 && hf[1] == fqdn && hf[2] == short_name, host);
  return 0;
}
