// SPDX-License-Identifier: Apache-2.0
#include "internal/config/config.h"

#include <string_view>
#include <vector>

#include "internal/platform/quote.h"
#include "internal/platform/read.h"
#include "internal/yaml/yaml.h"

namespace bootwright::config {

using platform::Error;
using platform::Fail;

namespace {

// Turns the configuration file into a checked Config. Load starts from the defaults, reads the
// file, and lets decode overwrite the fields whose keys are present; decode hands each known
// section to decodeSection. Load then refills certain emptied fields and calls Validate, which
// tests the families one after another through validateFamily. The refill has to come before the
// validation, because an empty kind is in no family's list.
bool oneOf(const std::string& kind, std::initializer_list<std::string_view> kinds) {
  for (std::string_view k : kinds) {
    if (kind == k) return true;
  }
  return false;
}

Result<void> validateFamily(std::string_view family, const std::string& kind,
                            const std::string& script,
                            std::initializer_list<std::string_view> kinds) {
  if (!oneOf(kind, kinds)) {
    return Fail(std::string(family) + ": invalid backend " + platform::Quote(kind));
  }
  // A script beside another kind is accepted and left unused: "builtin" with "/x" passes.
  if (kind == "custom" && script.empty()) {
    return Fail(std::string(family) +
                ": custom-backend must be set when backend is custom");
  }
  return {};
}

// A comma-separated text, or a list of names joined into one.
Result<void> decodeGroups(const yaml::Node& v, std::string* out) {
  if (v.kind() != yaml::Node::Kind::kSequence) return yaml::DecodeText(&v, out);
  std::vector<std::string> names;
  // Decoded into a local list first, so a failure here leaves out as it was.
  TRY(yaml::DecodeTextList(&v, &names));
  // out still holds the default: without this, [adm] would be appended to "sudo" and give
  // "sudo,adm".
  out->clear();
  for (const std::string& n : names) {
    if (!out->empty()) out->push_back(',');
    out->append(n);
  }
  return {};
}

// Decodes a section's keys over its current values.
Result<void> decodeSection(const yaml::Node& node, std::string* backend,
                           std::string* custom_backend,
                           config::User* user) {
  return yaml::ForEachKey(&node, [&](std::string_view key, const yaml::Node& v) -> Result<void> {
    if (key == "backend") return yaml::DecodeText(&v, backend);
    if (key == "custom-backend") return yaml::DecodeText(&v, custom_backend);
    // Null for network and system, where default-user and its like are skipped as unknown keys
    // are.
    if (user == nullptr) return {};
    if (key == "default-user") return yaml::DecodeText(&v, &user->DefaultUser);
    if (key == "default-groups") return decodeGroups(v, &user->DefaultGroups);
    if (key == "default-sudo") return yaml::DecodeText(&v, &user->DefaultSudo);
    return {};
  });
}

Result<void> decode(std::string_view text, Config* c) {
  const yaml::Document doc = TRY(yaml::Parse(text));
  return yaml::ForEachKey(doc.root(), [&](std::string_view key, const yaml::Node& v) -> Result<void> {
    if (key == "network") {
      return decodeSection(v, &c->Network.Backend, &c->Network.CustomBackend, nullptr);
    }
    if (key == "system") {
      return decodeSection(v, &c->System.Backend, &c->System.CustomBackend, nullptr);
    }
    if (key == "user") {
      return decodeSection(v, &c->User.Backend, &c->User.CustomBackend, &c->User);
    }
    return {};
  });
}

}  // namespace

Config Default() { return Config{}; }

Result<void> Config::Validate() const {
  TRY(validateFamily("network", Network.Backend, Network.CustomBackend,
                     {"systemd", "none", "custom"}));
  TRY(validateFamily("system", System.Backend, System.CustomBackend,
                     {"builtin", "none", "custom"}));
  TRY(validateFamily("user", User.Backend, User.CustomBackend,
                     {"builtin", "none", "custom"}));
  for (char c : User.DefaultSudo) {
    // The cast keeps bytes from 0x80 up, as in UTF-8 text, from counting as negative and so as
    // below 0x20 where char is signed. A tab (0x09) is refused as well.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return Fail("user: default-sudo " + platform::Quote(User.DefaultSudo) +
                  " holds a line feed or another control character; a rule is one line");
    }
  }
  return {};
}

Result<Config> Load(const std::string& path) {
  Config c = Default();
  // Through links, but only a regular file: a FIFO or a device at the path
  // must neither hold the boot nor flood it.
  auto bytes = platform::ReadRegularFile(path, yaml::kMaxFileBytes);
  if (!bytes) {
    // Only absence means defaults; another read failure is reported rather than taken for an empty
    // configuration.
    if (bytes.error().IsNotExist()) return c;
    return Fail(Error::Wrap("reading config " + path + ": ", bytes.error()));
  }
  if (auto r = decode(*bytes, &c); !r) {
    return Fail(Error::Wrap("parsing config " + path + ": ", r.error()));
  }
  const Config defaults = Default();
  // A key present without a value has overwritten the default with empty text. DefaultGroups and
  // DefaultSudo are not refilled, since empty is a choice there: no groups, no rule.
  if (c.Network.Backend.empty()) c.Network.Backend = defaults.Network.Backend;
  if (c.System.Backend.empty()) c.System.Backend = defaults.System.Backend;
  if (c.User.Backend.empty()) c.User.Backend = defaults.User.Backend;
  if (c.User.DefaultUser.empty()) c.User.DefaultUser = defaults.User.DefaultUser;
  // Returned as it is, without the path that read and parse errors carry.
  TRY(c.Validate());
  return c;
}

}  // namespace bootwright::config
