// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/network/network.h"

#include "internal/backend/network/custom.h"
#include "internal/backend/network/systemd.h"
#include "internal/backend/script/kind.h"

namespace bootwright::backend::network {
namespace {

using Factory = std::unique_ptr<Backend> (*)(const std::string& script);

// One line per kind.
const Kind<Factory> kKinds[] = {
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
  Factory make = TRY(PickKind("network", kKinds, kind));
  return make(script);
}

}  // namespace bootwright::backend::network
