// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/network/changes.h"

#include "internal/platform/unicode.h"

namespace bootwright::backend::network {

using cloudinit::NetworkEntry;
using cloudinit::Subnet;

// Looks up network entries by MAC address and decides whether two entries, or two name server
// lists, count as equal. The index groups positions in entries_ by folded MAC and chains those
// sharing a key through next_ in list order; find walks one chain, and findInterface turns its
// pointer into a copy.
InterfaceIndex::InterfaceIndex(const std::vector<NetworkEntry>& entries)
    : entries_(entries), next_(entries.size(), kNone) {
  byKey_.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto [it, fresh] =
        byKey_.try_emplace(platform::FoldKey(entries[i].MACAddress), Chain{i, i});
    // The key is taken, so i goes on the chain's tail and first stays the earliest position. With
    // keys A, B, A, chain A becomes {0, 2} and next_[0] is 2.
    if (!fresh) {
      next_[it->second.last] = i;
      it->second.last = i;
    }
  }
}

const NetworkEntry* InterfaceIndex::find(std::string_view mac) const {
  auto it = byKey_.find(platform::FoldKey(mac));
  if (it == byKey_.end()) return nullptr;
  // Entries sharing a key are nearly always equal ignoring case; the first
  // that is wins.
  for (std::size_t i = it->second.first; i != kNone; i = next_[i]) {
    if (platform::EqualFold(entries_[i].MACAddress, mac)) return &entries_[i];
  }
  return nullptr;
}

NetworkEntry findInterface(const InterfaceIndex& entries,
                           std::string_view mac) {
  const NetworkEntry* found = entries.find(mac);
  // A miss gives a default-constructed entry, not an error.
  return found != nullptr ? *found : NetworkEntry{};
}

NetworkEntry findInterface(const std::vector<NetworkEntry>& entries,
                           std::string_view mac) {
  // Builds an index for this one lookup; for repeated lookups, build one InterfaceIndex and pass
  // that.
  return findInterface(InterfaceIndex(entries), mac);
}

bool sameInterface(const NetworkEntry& a, const NetworkEntry& b) {
  if (a.Name != b.Name || a.MatchName != b.MatchName) return false;
  // What seeds add beyond the first keys (name, MAC, subnets): empty on both sides for a
  // document without them.
  if (a.MatchDriver != b.MatchDriver || a.MTU != b.MTU || a.AcceptRA != b.AcceptRA ||
      a.Optional != b.Optional || a.DHCP4RouteMetric != b.DHCP4RouteMetric ||
      a.DHCP4UseDNS != b.DHCP4UseDNS || a.DHCP6RouteMetric != b.DHCP6RouteMetric ||
      a.DHCP6UseDNS != b.DHCP6UseDNS || a.DHCPIdentifier != b.DHCPIdentifier) {
    return false;
  }
  if (!platform::EqualFold(a.MACAddress, b.MACAddress)) return false;
  // Equal sizes keep b.Subnets[i] in range below. Subnets are compared by position, so the same
  // ones reordered count as a difference.
  if (a.Subnets.size() != b.Subnets.size()) return false;
  for (std::size_t i = 0; i < a.Subnets.size(); ++i) {
    const Subnet& x = a.Subnets[i];
    const Subnet& y = b.Subnets[i];
    if (x.Type != y.Type || x.Address != y.Address || x.Netmask != y.Netmask ||
        x.Gateway != y.Gateway) {
      return false;
    }
  }
  return true;
}

// Order matters here too, and only Address and Search are compared; entries differing in other
// fields still match.
bool sameNameservers(const std::vector<NetworkEntry>& a,
                     const std::vector<NetworkEntry>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].Address != b[i].Address || a[i].Search != b[i].Search) {
      return false;
    }
  }
  return true;
}

}  // namespace bootwright::backend::network
