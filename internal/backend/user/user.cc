#include "internal/backend/user/user.h"

#include <string_view>

#include "internal/backend/user/builtin.h"
#include "internal/backend/user/custom.h"
#include "internal/platform/quote.h"

namespace bootwright::backend::user {
namespace {

struct Kind {
  std::string_view name;
  std::unique_ptr<Backend> (*make)(const std::string& script,
                                   const std::string& default_user);
};

// One line per kind.
const Kind kKinds[] = {
    {"builtin", [](const std::string&, const std::string& default_user) -> std::unique_ptr<Backend> {
       return std::make_unique<builtinBackend>(default_user);
     }},
    {"none", [](const std::string&, const std::string&) -> std::unique_ptr<Backend> {
       return std::make_unique<noneBackend>();
     }},
    {"custom", [](const std::string& script, const std::string&) -> std::unique_ptr<Backend> {
       return std::make_unique<customBackend>(script);
     }},
};

}  // namespace

Result<std::unique_ptr<Backend>> New(const std::string& kind,
                                     const std::string& script,
                                     const std::string& default_user) {
  for (const Kind& k : kKinds) {
    if (k.name == kind) return k.make(script, default_user);
  }
  return platform::Fail("user: unknown backend " + platform::Quote(kind));
}

}  // namespace bootwright::backend::user
