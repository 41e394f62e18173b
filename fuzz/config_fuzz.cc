// SPDX-License-Identifier: Apache-2.0
// The configuration file: whatever Load accepts passes validation, names a
// known kind for every family, a script for every custom kind and a default
// user; loading the same file again gives the same configuration.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz.h"
#include "internal/config/config.h"

namespace config = bootwright::config;

namespace {

// The kinds "none" and "custom" hold for every family; only the built-in name varies, so "systemd"
// passes for the network but fails for system and user.
bool Known(const std::string& kind, std::string_view builtin) {
  return kind == builtin || kind == "none" || kind == "custom";
}

// Compares field by field: a field added to the configuration goes unnoticed by the reload check
// until it is added here too.
bool Same(const config::Config& a, const config::Config& b) {
  return a.Network.Backend == b.Network.Backend &&
         a.Network.CustomBackend == b.Network.CustomBackend &&
         a.System.Backend == b.System.Backend &&
         a.System.CustomBackend == b.System.CustomBackend &&
         a.User.Backend == b.User.Backend &&
         a.User.CustomBackend == b.User.CustomBackend &&
         a.User.DefaultUser == b.User.DefaultUser;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string path = bootwright::fuzz::FreshDir("config") + "/bootwright.yaml";
  bootwright::fuzz::WriteOrDie(
      path, std::string_view(reinterpret_cast<const char*>(data), size));
  auto c = config::Load(path);
  if (!c) {
    const std::string& m = c.error().message();
    // A refusal is a normal outcome, but its message must open with one of these prefixes; a parse
    // error must also name the very path given to Load.
    FUZZ_CHECK(m.starts_with("parsing config " + path + ": yaml: ") ||
                   m.starts_with("network: ") || m.starts_with("system: ") ||
                   m.starts_with("user: "),
               m);
    return 0;
  }
  auto valid = c->Validate();
  // FUZZ_CHECK evaluates its detail only on failure, so error() is never called on a success.
  FUZZ_CHECK(valid, valid.error().message());
  FUZZ_CHECK(Known(c->Network.Backend, "systemd") &&
                 Known(c->System.Backend, "builtin") &&
                 Known(c->User.Backend, "builtin"),
             c->Network.Backend + " " + c->System.Backend + " " + c->User.Backend);
  // Each check reads as "custom implies a script": with "none" the first half is already true, and
  // a leftover script is accepted.
  FUZZ_CHECK(c->Network.Backend != "custom" || !c->Network.CustomBackend.empty(), "network");
  FUZZ_CHECK(c->System.Backend != "custom" || !c->System.CustomBackend.empty(), "system");
  FUZZ_CHECK(c->User.Backend != "custom" || !c->User.CustomBackend.empty(), "user");
  FUZZ_CHECK(!c->User.DefaultUser.empty(), "empty default user");
  // The file is untouched since the first load, so a difference can't come from its bytes. Testing
  // again first keeps a failed load from being dereferenced.
  auto again = config::Load(path);
  FUZZ_CHECK(again && Same(*c, *again), "a second load differs");
  return 0;
}
