// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/user/user.h"

#include "internal/backend/user/builtin.h"
#include "internal/backend/user/custom.h"
#include "internal/backend/script/kind.h"

namespace bootwright::backend::user {
namespace {

using Factory = std::unique_ptr<Backend> (*)(const std::string& script,
                                             const std::string& default_user);

// One line per kind.
const Kind<Factory> kKinds[] = {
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
  Factory make = TRY(PickKind("user", kKinds, kind));
  return make(script, default_user);
}

}  // namespace bootwright::backend::user
