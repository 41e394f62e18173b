#include "internal/backend/system/system.h"

#include <string_view>

#include "internal/backend/system/builtin.h"
#include "internal/backend/system/custom.h"
#include "internal/platform/quote.h"

namespace bootwright::backend::system {
namespace {

struct Kind {
  std::string_view name;
  std::unique_ptr<Backend> (*make)(const std::string& script);
};

// One line per kind.
const Kind kKinds[] = {
    {"builtin", [](const std::string&) -> std::unique_ptr<Backend> {
       return std::make_unique<builtinBackend>();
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
  return platform::Fail("system: unknown backend " + platform::Quote(kind));
}

}  // namespace bootwright::backend::system
