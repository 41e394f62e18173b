#include "internal/backend/network/network.h"

#include <string_view>

#include "internal/backend/network/custom.h"
#include "internal/backend/network/systemd.h"
#include "internal/platform/quote.h"

namespace bootwright::backend::network {
namespace {

struct Kind {
  std::string_view name;
  std::unique_ptr<Backend> (*make)(const std::string& script);
};

// One line per kind.
const Kind kKinds[] = {
    {"systemd", [](const std::string&) -> std::unique_ptr<Backend> {
       return std::make_unique<systemdBackend>();
     }},
    {"none", [](const std::string&) -> std::unique_ptr<Backend> {
       return std::make_unique<noneBackend>();
     }},
    {"custom", [](const std::string& script) -> std::unique_ptr<Backend> {
       return std::make_unique<customBackend>(script);
     }},
};

}  // namespace

Result<std::unique_ptr<Backend>> New(const std::string& kind,
                                     const std::string& script) {
  for (const Kind& k : kKinds) {
    if (k.name == kind) return k.make(script);
  }
  return platform::Fail("network: unknown backend " + platform::Quote(kind));
}

}  // namespace bootwright::backend::network
