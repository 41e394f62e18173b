// SPDX-License-Identifier: Apache-2.0
#include "internal/cloudinit/network_v1.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "internal/cloudinit/interface_name.h"
#include "internal/cloudinit/network_read_internal.h"
#include "internal/platform/quote.h"

namespace bootwright::cloudinit {
namespace {

using yaml::Node;

// Goes over an already decoded version 1 network config a second time, with its YAML tree beside
// it, to settle how physical entries are matched and to note what is not applied. readVersion1
// first looks at the document's own keys, then pairs each decoded entry with the config item at
// the same index. A physical entry goes through physical(), which may change or reject it; entries
// of other types stay and at most get notes. The survivors replace out->Config. Notes are
// optional, but the changes to the config are made with or without them.
constexpr std::string_view kTopKeys[] = {"version", "config"};
// An entry's keys that a version 1 document may hold beside the decoders':
// those of the other entry types, and the physical keys that are not
// applied.
constexpr std::string_view kEntryKeys[] = {
    "type", "name", "mac_address", "subnets", "address", "search", "mtu",
};
constexpr std::string_view kEntryNotApplied[] = {
    "accept-ra", "params", "bond_interfaces", "bridge_interfaces", "vlan_link", "vlan_id",
    "destination", "gateway", "metric", "interface",
};
constexpr std::string_view kSubnetKeys[] = {"type", "address", "netmask", "gateway"};
constexpr std::string_view kSubnetNotApplied[] = {
    "dns_nameservers", "dns_search", "routes", "control", "metric",
};

bool isScalar(const Node* n) { return n != nullptr && n->kind() == Node::Kind::kScalar; }

// Systemd-networkd's Name= reads white space as several names and a
// leading "!" as every other interface.
bool matchesOtherwise(std::string_view name) {
  return name.find_first_of(" \t\n\r\v\f") != std::string_view::npos || name.starts_with('!');
}

// Collects notes into the caller's vector, which it does not own. With a null vector both methods
// do nothing, so callers need no check of their own.
class Notes {
 public:
  explicit Notes(std::vector<NetworkNote>* out) : out_(out) {}
  void add(int line, std::string message) {
    if (out_ != nullptr) out_->push_back({line, std::move(message)});
  }
  // The note gets the bare key and the keys valid in its place as well as the message. Callers
  // pass namespace-scope arrays, which live as long as the program, so a note may go on referring
  // to them.
  void unknown(const Node& key, std::string_view where, std::span<const std::string_view> keys) {
    if (out_ == nullptr) return;
    out_->push_back({key.line(),
                     "unknown key " + shown(key.value()) + " in " + std::string(where) +
                         " is not applied",
                     std::string(key.value()), keys});
  }

 private:
  std::vector<NetworkNote>* out_;
};

// The keys of a subnet mapping that are not applied.
void subnetKeys(const Node* node, Notes& notes) {
  if (node == nullptr || node->kind() != Node::Kind::kMapping) return;
  for (const auto& [k, v] : node->pairs()) {
    if (!isScalar(k) || among(k->value(), kSubnetKeys)) continue;
    if (among(k->value(), kSubnetNotApplied)) {
      // Only dns_nameservers and dns_search get the hint; routes, control and metric get the plain
      // message.
      notes.add(k->line(), "subnet key " + shown(k->value()) + " is not applied" +
                               (k->value().starts_with("dns_")
                                    ? "; give name servers in a nameserver entry"
                                    : ""));
    } else {
      notes.unknown(*k, "a subnet", kSubnetKeys);
    }
  }
}

// A physical entry: how it is matched, its addresses, its keys. False when
// it is not applied.
bool physical(const Node* node, NetworkEntry* e, Notes& notes) {
  const int line = node != nullptr ? node->line() : 0;
  if (node != nullptr && node->kind() == Node::Kind::kMapping) {
    for (const auto& [k, v] : node->pairs()) {
      // Keys of the other entry types pass without a note: "search" in a physical entry is neither
      // applied nor reported here.
      if (!isScalar(k) || among(k->value(), kEntryKeys)) continue;
      if (among(k->value(), kEntryNotApplied)) {
        notes.add(k->line(), "physical entry: " + shown(k->value()) + " is not applied");
      } else {
        notes.unknown(*k, "a physical entry", kEntryKeys);
      }
    }
    const Node* subnets = nullptr;
    for (const auto& [k, v] : node->pairs()) {
      if (isScalar(k) && k->value() == "subnets") subnets = v;
    }
    if (subnets != nullptr && subnets->kind() == Node::Kind::kSequence) {
      for (const Node* s : subnets->items()) subnetKeys(s, notes);
    }
  }

  // An empty MTU means none was given. "1500" stays; "1500b", "-1" or anything longer than ten
  // characters is cleared below, and the entry itself is still kept.
  if (!e->MTU.empty() && (e->MTU.size() > 10 ||
                          e->MTU.find_first_not_of("0123456789") != std::string::npos)) {
    // Points at the mtu key when it can be found, else at the entry.
    int at = line;
    if (node != nullptr && node->kind() == Node::Kind::kMapping) {
      for (const auto& [k, v] : node->pairs()) {
        if (isScalar(k) && k->value() == "mtu") at = k->line();
      }
    }
    notes.add(at, "physical entry: mtu " + shown(e->MTU) + " is not applied; it is not a number");
    e->MTU.clear();
  }

  // An address in CIDR form with no netmask: the prefix is the address's.
  // With a netmask as well, the subnet fails where its netmask is read.
  for (Subnet& s : e->Subnets) {
    if (!s.IsStatic() || !s.Netmask.empty()) continue;
    if (const std::size_t slash = s.Address.find('/'); slash != std::string::npos) {
      s.Netmask = s.Address.substr(slash + 1);
      s.Address.resize(slash);
    }
  }

  // With a MAC address the name is not checked here, and MatchName is left as it was.
  if (!e->MACAddress.empty()) return true;
  // No MAC address: matched by its name, as a version 2 name match is; its
  // unit files are named after the name, and no .link file renames it.
  std::string why;
  // The order picks the most exact reason: "eth0 eth1" is no valid interface name either, but is
  // reported as being read as several names.
  if (e->Name.empty()) {
    why = "it has neither mac_address nor name";
  } else if (matchesOtherwise(e->Name)) {
    why = "it has no mac_address, and its name " + platform::Quote(e->Name) +
          " holds white space or begins with \"!\", which systemd-networkd reads as several "
          "names or as every other interface";
  } else if (!validInterfaceName(e->Name)) {
    why = "it has no mac_address, and its name " + platform::Quote(e->Name) +
          " is not an interface name (1 to 15 bytes of printable ASCII other than space, "
          "\":\", \"/\" and \"%\", not \".\" or \"..\", not digits only)";
  }
  if (!why.empty()) {
    notes.add(line, "physical entry " + (e->Name.empty() ? std::string() : shown(e->Name) + " ") +
                        "is not applied: " + why);
    return false;
  }
  e->MatchName = e->Name;
  return true;
}

}  // namespace

std::vector<const yaml::Node*> readVersion1(const yaml::Node& doc, NetworkConfig* out,
                                            std::vector<NetworkNote>* notes_out) {
  Notes notes(notes_out);
  const Node* config = nullptr;
  bool has_config = false;
  // A separate pass, because the note for a stray entry key depends on whether config occurs
  // anywhere in the document, even after that key. If config is repeated, the last one counts.
  for (const auto& [k, v] : doc.pairs()) {
    if (!isScalar(k)) continue;
    if (k->value() == "config") {
      config = v;
      has_config = true;
    }
  }
  // A document of another version has its note already.
  for (const auto& [k, v] : doc.pairs()) {
    if (out->Version != 1) break;
    if (!isScalar(k) || among(k->value(), kTopKeys)) continue;
    if (k->value() == "ethernets") {
      notes.add(k->line(), "ethernets is not applied; it is a key of version 2, and this "
                           "document is version 1");
    } else if (k->value() == "network") {
      notes.add(k->line(), "network-config is wrapped in \"network:\", so a pass reads no "
                           "interfaces; put version and config at the top level");
    } else if (has_config && among(k->value(), kEntryKeys)) {
      notes.add(k->line(), shown(k->value()) +
                               " beside config is not applied; an entry's keys go in an "
                               "item of config, indented under its \"- type:\"");
    } else {
      notes.unknown(*k, "the document", kTopKeys);
    }
  }

  std::span<const Node* const> nodes;
  if (config != nullptr && config->kind() == Node::Kind::kSequence) nodes = config->items();
  std::vector<NetworkEntry> kept;
  std::vector<const Node*> kept_nodes;
  for (std::size_t i = 0; i < out->Config.size(); ++i) {
    NetworkEntry& e = out->Config[i];
    // Pairing by index holds only while out->Config has one entry per config item, in the same
    // order, so nothing may be removed from it before this loop.
    const Node* node = i < nodes.size() ? nodes[i] : nullptr;
    const int line = node != nullptr ? node->line() : 0;
    // Only physical() can clear this. An entry without a type or of an unhandled type is noted but
    // stays in out->Config.
    bool keep = true;
    if (e.Type == "physical") {
      keep = physical(node, &e, notes);
    } else if (e.Type == "nameserver") {
      if (node != nullptr && node->kind() == Node::Kind::kMapping) {
        for (const auto& [k, v] : node->pairs()) {
          // "interface" is left out of the unknown keys because the next branch gives it a note of
          // its own.
          if (isScalar(k) && !among(k->value(), kEntryKeys) &&
              k->value() != "interface") {
            notes.unknown(*k, "a nameserver entry", kEntryKeys);
          } else if (isScalar(k) && k->value() == "interface") {
            notes.add(k->line(), "nameserver entry: \"interface\" is not applied; its name "
                                 "servers serve every interface");
          }
        }
      }
    } else if (e.Type.empty()) {
      notes.add(line, "config entry without type is not applied");
    } else {
      notes.add(line, "config entry of type " + shown(e.Type) +
                          " is not applied; a pass configures physical and nameserver entries");
    }
    if (keep) {
      // Both vectors grow together, so an entry and its node share an index even after a
      // rejection: if item 0 is rejected and item 1 kept, entry 0 goes with the node of item 1.
      // That node may be null.
      kept.push_back(std::move(e));
      kept_nodes.push_back(node);
    }
  }
  out->Config = std::move(kept);
  return kept_nodes;
}

}  // namespace bootwright::cloudinit
