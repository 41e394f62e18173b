// SPDX-License-Identifier: Apache-2.0
// The network-config record: the records of network configuration version
// 1, which a version 2 document is read into as well.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/error.h"
#include "internal/yaml/yaml.h"

namespace bootwright::cloudinit {

using platform::Result;

struct Subnet {
  std::string Type{};     // type
  std::string Address{};  // address (left out when empty)
  std::string Netmask{};  // netmask (left out when empty)
  std::string Gateway{};  // gateway (left out when empty)

  // Type is exactly "static" or "static6".
  bool IsStatic() const;
  bool operator==(const Subnet&) const = default;
};

struct NetworkEntry {
  std::string Type{};                  // type
  std::string Name{};                  // name (left out when empty)
  std::string MACAddress{};            // mac_address (left out when empty)
  // match_name (left out when empty): the interface name, or glob, that a
  // version 2 ethernet matched by name gives; a version 1 document never
  // sets it. An entry with one matches by it, and its MACAddress and Name
  // are not used.
  std::string MatchName{};
  std::vector<Subnet> Subnets{};       // subnets (left out when empty)
  std::vector<std::string> Address{};  // address (left out when empty)
  std::vector<std::string> Search{};   // search (left out when empty)
  // What seeds add to an interface, each left out when empty (false):
  std::string MTU{};               // mtu: bytes, in decimal
  std::string AcceptRA{};          // accept_ra: "yes" or "no"
  bool Optional = false;           // optional
  std::string DHCP4RouteMetric{};  // dhcp4_route_metric
  std::string DHCP4UseDNS{};       // dhcp4_use_dns: "yes" or "no"
  std::string DHCP6RouteMetric{};  // dhcp6_route_metric
  std::string DHCP6UseDNS{};       // dhcp6_use_dns: "yes" or "no"
  std::string DHCPIdentifier{};    // dhcp_identifier: "mac"
  // match_driver: the driver a version 2 ethernet is matched by, alone or
  // with its name.
  std::string MatchDriver{};

  bool operator==(const NetworkEntry&) const = default;
};

struct NetworkConfig {
  std::int64_t Version = 0;          // version
  std::vector<NetworkEntry> Config{};  // config

  // Copies of the entries whose Type is exactly "physical", in order.
  std::vector<NetworkEntry> Physical() const;
  // Copies of the entries whose Type is exactly "nameserver", in order.
  std::vector<NetworkEntry> Nameservers() const;
  bool operator==(const NetworkConfig&) const = default;
};

// The keys that the decoders of a version 1 document read, in field order,
// of the top-level mapping, of an element of config and of an element of
// subnets; every other key is ignored.
std::span<const yaml::Field<NetworkConfig>> NetworkConfigFields();
std::span<const yaml::Field<NetworkEntry>> NetworkEntryFields();
std::span<const yaml::Field<Subnet>> SubnetFields();

// What reading a document tells beyond its record: a key that a pass does
// not apply, or how it reads the document. The pass logs each one.
struct NetworkNote {
  int line = 0;  // 1-based
  // "ethernets.lan.mtu is not applied", outside texts quoted when they do
  // not print.
  std::string message;
  // For a key that the version 2 layout does not have: the key as written
  // and the keys its mapping may hold, for a suggestion.
  std::string unknown_key{};
  std::span<const std::string_view> keys{};
};

// Where a version 2 document wrote what one entry of the record holds, for
// messages about it: 1-based lines, 0 for what it did not write.
struct EntryLines {
  int entry = 0;       // the ethernet's id, or its nameservers
  int mac = 0;         // match.macaddress
  int name = 0;        // set-name
  int match_name = 0;  // match.name, else the id
  std::vector<int> subnets{};  // each subnet's dhcp4, dhcp6 or address
};

struct NetworkReading {
  std::vector<NetworkNote> notes{};
  // The mapping the record was read from: the root, or the mapping under a
  // top-level network key; nullptr for an empty document.
  const yaml::Node* document = nullptr;
  bool version2 = false;
  // Version 2: for each entry of the record, where it was written.
  std::vector<EntryLines> lines{};
  // When set, a version 2 value of the wrong shape is added here and the
  // reading goes on past it, instead of ending with it.
  std::vector<platform::Error>* errors = nullptr;
  // The wrapped form's config: disabled: nothing is configured.
  bool disabled = false;
};

// Reads the record from a network-config document's root (nullptr for an
// empty document) as a pass does. A root mapping without version and config
// whose network key holds a mapping (or nothing) wraps the document: the mapping
// under it is read instead, and the keys beside it are noted as not read;
// under the wrapper, a config of "disabled" reads as no configuration. A
// document of version 2 is read into version 1's records (ethernets as
// physical entries and their name servers as nameserver entries), each key
// that is not applied noted. Any other document is decoded as version 1, a
// version other than 1 noted.
Result<void> ReadNetworkConfig(const yaml::Node* root, NetworkConfig* out,
                               NetworkReading* reading);

// Reads and parses a network-config file; a read failure is
// "reading network-config PATH: %w". *notes, when given, gets the notes.
Result<NetworkConfig> LoadNetworkConfig(const std::string& path,
                                        std::vector<NetworkNote>* notes = nullptr);

// Zero bytes give an empty record; otherwise the bytes are read as they
// are, by ReadNetworkConfig; "parsing network-config: %w" on failure.
Result<NetworkConfig> ParseNetworkConfig(std::string_view bytes,
                                         std::vector<NetworkNote>* notes = nullptr);

// The record as a YAML mapping, built in doc, and back: the state file's
// form, which holds match_name too. Decoding is over *out: keys missing from
// the node leave their fields alone.
const yaml::Node* EncodeNetworkConfig(yaml::Document& doc, const NetworkConfig& n);
Result<void> DecodeNetworkConfig(const yaml::Node& node,
                                 NetworkConfig* out);

}  // namespace bootwright::cloudinit
