// SPDX-License-Identifier: Apache-2.0
// The state file: whatever Load accepts, Save writes and Load reads back as
// the same records, and saving those again gives the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz.h"
#include "internal/cloudinit/passwords.h"
#include "internal/state/state.h"

namespace state = bootwright::state;

namespace {

template <class T>
bool SameRecord(const std::shared_ptr<const T>& a,
                const std::shared_ptr<const T>& b) {
  if (a == nullptr || b == nullptr) return a == b;
  return *a == *b;
}

// a's user data as a save records it: a password that is no crypt hash, as
// a hand-written or older state file may hold, is not written back in clear.
bool Same(const state::State& a, const state::State& b) {
  std::shared_ptr<const bootwright::cloudinit::UserData> recorded;
  if (a.UserData) {
    recorded = std::make_shared<const bootwright::cloudinit::UserData>(
        bootwright::cloudinit::AsRecorded(*a.UserData));
  }
  return SameRecord(recorded, b.UserData) &&
         SameRecord(a.NetworkConfig, b.NetworkConfig) &&
         a.PackageUpgradeApplied == b.PackageUpgradeApplied;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string dir = bootwright::fuzz::FreshDir("state");
  const std::string input = dir + "/input.yaml";
  bootwright::fuzz::WriteOrDie(
      input, std::string_view(reinterpret_cast<const char*>(data), size), 0600);

  auto first = state::Load(input);
  if (!first) {
    FUZZ_CHECK(first.error().message().starts_with("parsing state " + input +
                                                   ": yaml: "),
               first.error().message());
    return 0;
  }
  FUZZ_CHECK(!first->FirstRun, "an existing file read as a first run");

  const std::string saved = dir + "/saved.yaml";
  auto r = state::Save(saved, *first);
  if (!r) {
    // Only a record too large to be read back may be refused.
    FUZZ_CHECK(r.error().message().starts_with("encoding state: state of "),
               r.error().message());
    return 0;
  }
  auto second = state::Load(saved);
  const std::string text = bootwright::fuzz::ReadIfAny(saved).value_or("");
  FUZZ_CHECK(second, second.error().message() + "\n" + text);
  FUZZ_CHECK(Same(*first, *second), text);

  const std::string again = dir + "/again.yaml";
  auto r2 = state::Save(again, *second);
  FUZZ_CHECK(r2, r2.error().message());
  FUZZ_CHECK(bootwright::fuzz::ReadIfAny(again).value_or("") == text, text);
  return 0;
}
