// SPDX-License-Identifier: Apache-2.0
// Choosing a family's backend by the kind named in the configuration.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/platform/error.h"
#include "internal/platform/quote.h"

namespace bootwright::backend {

// One row of a family's table: a kind's name and what builds it.
template <class Factory>
struct Kind {
  std::string_view name;
  Factory make;
};

// The factory of the row named exactly kind (case and spaces count). Any
// other name fails with "<family>: unknown backend <kind quoted>".
template <class Factory, std::size_t N>
platform::Result<Factory> PickKind(std::string_view family,
                                   const Kind<Factory> (&kinds)[N],
                                   std::string_view kind) {
  for (const Kind<Factory>& k : kinds) {
    if (k.name == kind) return k.make;
  }
  return platform::Fail(std::string(family) + ": unknown backend " +
                        platform::Quote(kind));
}

}  // namespace bootwright::backend
