// SPDX-License-Identifier: Apache-2.0
// The network family: the contract every kind fulfils, and selection.
#pragma once

#include <memory>
#include <string>

#include "internal/cloudinit/network.h"
#include "internal/platform/error.h"

namespace bootwright::backend::network {

using platform::Result;

class Backend {
 public:
  virtual ~Backend() = default;
  // next and prev may be null (absent). With next absent: success, nothing
  // done. Errors carry no family context; the pass driver adds it.
  virtual Result<void> Apply(const cloudinit::NetworkConfig* next,
                             const cloudinit::NetworkConfig* prev) = 0;
};

// The kind "none": does nothing.
class noneBackend final : public Backend {
 public:
  Result<void> Apply(const cloudinit::NetworkConfig*,
                     const cloudinit::NetworkConfig*) override {
    return {};
  }
};

// Turns a kind name (compared byte for byte) into a backend for one call;
// "network: unknown backend %q" otherwise.
Result<std::unique_ptr<Backend>> New(const std::string& kind,
                                     const std::string& script);

}  // namespace bootwright::backend::network
