// SPDX-License-Identifier: Apache-2.0
#include "internal/cloudinit/seed_file.h"

#include "internal/platform/read.h"
#include "internal/yaml/yaml.h"

namespace bootwright::cloudinit {

using platform::Error;
using platform::Fail;

// Loads a seed file and hands its YAML to a caller's decoder in two separate steps: the first
// returns the bytes, the second takes text, and neither keeps state between calls.
Result<std::string> readSeedFile(const std::string& path, std::string_view name) {
  const std::string reading = "reading " + std::string(name) + " " + path + ": ";
  std::size_t size = 0;
  auto fd = platform::OpenRegularFile(path, &size);
  if (!fd) return Fail(Error::Wrap(reading, fd.error()));
  const yaml::Limits limits;
  if (auto r = yaml::CheckSize(size, limits); !r) {
    return Fail(Error::Wrap("parsing " + std::string(name) + ": ", r.error()));
  }
  // The limit is passed again because size was measured at opening, and the file could grow before
  // it is read.
  auto bytes = platform::ReadAll(fd->get(), path, limits.max_bytes);
  if (!bytes) return Fail(Error::Wrap(reading, bytes.error()));
  return bytes;
}

Result<void> parseSeedFile(std::string_view text, std::string_view name,
                           const std::function<Result<void>(const yaml::Node&)>& decode) {
  if (text.empty()) return {};
  // The lambda gives TRY a scope to return from, so parse and decode failures both reach the
  // single wrap below.
  auto decoded = [&]() -> Result<void> {
    // doc is destroyed when the lambda returns, so decode must finish with the nodes before then.
    const yaml::Document doc = TRY(yaml::Parse(text));
    if (doc.root() == nullptr) return {};
    return decode(*doc.root());
  }();
  if (!decoded) {
    return Fail(Error::Wrap("parsing " + std::string(name) + ": ", decoded.error()));
  }
  return {};
}

}  // namespace bootwright::cloudinit
