// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/system/system.h"

#include "internal/backend/system/builtin.h"
#include "internal/backend/system/custom.h"
#include "internal/backend/script/kind.h"

namespace bootwright::backend::system {
namespace {

using Factory = std::unique_ptr<Backend> (*)(const std::string& script);

// One line per kind.
const Kind<Factory> kKinds[] = {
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
  Factory make = TRY(PickKind("system", kKinds, kind));
  return make(script);
}

}  // namespace bootwright::backend::system
