// SPDX-License-Identifier: Apache-2.0
// The network-config record (network configuration version 1).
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
  std::vector<Subnet> Subnets{};       // subnets (left out when empty)
  std::vector<std::string> Address{};  // address (left out when empty)
  std::vector<std::string> Search{};   // search (left out when empty)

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

// The keys that the decoders read, in field order, of the top-level mapping,
// of an element of config and of an element of subnets; every other key is
// ignored.
std::span<const yaml::Field<NetworkConfig>> NetworkConfigFields();
std::span<const yaml::Field<NetworkEntry>> NetworkEntryFields();
std::span<const yaml::Field<Subnet>> SubnetFields();

// Reads and parses a network-config file; a read failure is
// "reading network-config PATH: %w".
Result<NetworkConfig> LoadNetworkConfig(const std::string& path);

// Zero bytes give an empty record; otherwise the bytes are decoded as they
// are; "parsing network-config: %w" on failure.
Result<NetworkConfig> ParseNetworkConfig(std::string_view bytes);

// The record as a YAML mapping, built in doc, and back. Decoding is over
// *out: keys missing from the node leave their fields alone.
const yaml::Node* EncodeNetworkConfig(yaml::Document& doc, const NetworkConfig& n);
Result<void> DecodeNetworkConfig(const yaml::Node& node,
                                 NetworkConfig* out);

}  // namespace bootwright::cloudinit
