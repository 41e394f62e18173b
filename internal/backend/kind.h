// SPDX-License-Identifier: Apache-2.0
// Choosing a family's backend by the kind named in the configuration.
#pragma once

#include <cstddef>
#include <memory>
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

// A family's New: every family has a kind of its own (named own, for example
// "systemd"), built from own_args, and the kinds "none", built from nothing,
// and "custom", built from script; all three are a Base. Any other kind
// fails as PickKind says, with family in the message.
template <class Base, class Own, class None, class Custom, class... OwnArgs>
platform::Result<std::unique_ptr<Base>> NewBackend(std::string_view family,
                                                   std::string_view own,
                                                   std::string_view kind,
                                                   const std::string& script,
                                                   const OwnArgs&... own_args) {
  using Make = std::unique_ptr<Base> (*)(const std::string&, const OwnArgs&...);
  const Kind<Make> kinds[] = {
      {own, [](const std::string&, const OwnArgs&... args) -> std::unique_ptr<Base> {
         return std::make_unique<Own>(args...);
       }},
      {"none", [](const std::string&, const OwnArgs&...) -> std::unique_ptr<Base> {
         return std::make_unique<None>();
       }},
      {"custom", [](const std::string& script, const OwnArgs&...) -> std::unique_ptr<Base> {
         return std::make_unique<Custom>(script);
       }},
  };
  Make make = TRY(PickKind(family, kinds, kind));
  return make(script, own_args...);
}

}  // namespace bootwright::backend
