// SPDX-License-Identifier: Apache-2.0
// Change detection: whether an interface entry or the name servers differ
// from the previous pass's, so that only what changed is written again.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/cloudinit/network.h"

namespace bootwright::backend::network {

// Entries by MAC address, compared case-insensitively, built once so that
// a lookup takes constant time rather than a scan of all entries: find gives
// the first entry whose MACAddress equals mac case-insensitively, or
// nullptr. Holds pointers into entries, which must outlive it.
class InterfaceIndex {
 public:
  explicit InterfaceIndex(const std::vector<cloudinit::NetworkEntry>& entries);
  const cloudinit::NetworkEntry* find(std::string_view mac) const;

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  struct Chain {
    std::size_t first;
    std::size_t last;
  };
  const std::vector<cloudinit::NetworkEntry>& entries_;
  // By platform::FoldKey: the entries with that key, in their order, chained
  // through next_.
  std::unordered_map<std::string, Chain> byKey_;
  std::vector<std::size_t> next_;
};

// The first entry whose MACAddress equals mac case-insensitively, or an
// entry whose fields are all empty.
cloudinit::NetworkEntry findInterface(const InterfaceIndex& entries,
                                      std::string_view mac);
cloudinit::NetworkEntry findInterface(
    const std::vector<cloudinit::NetworkEntry>& entries, std::string_view mac);

// Same Name and MatchName, MAC address equal ignoring case, subnets equal
// field by field, and the same values of the keys seeds add (MatchDriver,
// MTU, AcceptRA, ...).
bool sameInterface(const cloudinit::NetworkEntry& a,
                   const cloudinit::NetworkEntry& b);

// Same number of entries, and at each position equal Address and Search.
bool sameNameservers(const std::vector<cloudinit::NetworkEntry>& a,
                     const std::vector<cloudinit::NetworkEntry>& b);

}  // namespace bootwright::backend::network
