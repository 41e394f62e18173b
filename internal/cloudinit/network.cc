// SPDX-License-Identifier: Apache-2.0
#include "internal/cloudinit/network.h"

#include <utility>

#include "internal/cloudinit/seed_file.h"

namespace bootwright::cloudinit {

using platform::Error;
using platform::Fail;

bool Subnet::IsStatic() const { return Type == "static" || Type == "static6"; }

namespace {

std::vector<NetworkEntry> ofType(const std::vector<NetworkEntry>& entries,
                                 std::string_view type) {
  std::vector<NetworkEntry> out;
  for (const NetworkEntry& e : entries) {
    if (e.Type == type) out.push_back(e);
  }
  return out;
}

Result<void> decodeSubnet(const yaml::Node& node, Subnet* s) {
  return yaml::ForEachKey(&node, [&](std::string_view key, const yaml::Node& v) -> Result<void> {
    if (key == "type") return yaml::DecodeText(&v, &s->Type);
    if (key == "address") return yaml::DecodeText(&v, &s->Address);
    if (key == "netmask") return yaml::DecodeText(&v, &s->Netmask);
    if (key == "gateway") return yaml::DecodeText(&v, &s->Gateway);
    return {};
  });
}

Result<void> decodeEntry(const yaml::Node& node, NetworkEntry* e) {
  return yaml::ForEachKey(&node, [&](std::string_view key, const yaml::Node& v) -> Result<void> {
    if (key == "type") return yaml::DecodeText(&v, &e->Type);
    if (key == "name") return yaml::DecodeText(&v, &e->Name);
    if (key == "mac_address") return yaml::DecodeText(&v, &e->MACAddress);
    if (key == "address") return yaml::DecodeTextList(&v, &e->Address);
    if (key == "search") return yaml::DecodeTextList(&v, &e->Search);
    if (key == "subnets") {
      e->Subnets.clear();
      return yaml::ForEachItem(&v, [&](const yaml::Node& item) -> Result<void> {
        Subnet s;
        TRY(decodeSubnet(item, &s));
        e->Subnets.push_back(std::move(s));
        return {};
      });
    }
    return {};
  });
}

// A text field that is left out when empty.
void putText(std::vector<std::pair<std::string, yaml::NodePtr>>& m, const char* key,
             const std::string& value) {
  if (!value.empty()) m.emplace_back(key, yaml::Text(value));
}

void putTexts(std::vector<std::pair<std::string, yaml::NodePtr>>& m, const char* key,
              const std::vector<std::string>& values) {
  if (values.empty()) return;
  std::vector<yaml::NodePtr> items;
  for (const std::string& v : values) items.push_back(yaml::Text(v));
  m.emplace_back(key, yaml::Sequence(std::move(items)));
}

yaml::NodePtr encodeEntry(const NetworkEntry& e) {
  std::vector<std::pair<std::string, yaml::NodePtr>> m;
  m.emplace_back("type", yaml::Text(e.Type));
  putText(m, "name", e.Name);
  putText(m, "mac_address", e.MACAddress);
  if (!e.Subnets.empty()) {
    std::vector<yaml::NodePtr> subnets;
    for (const Subnet& s : e.Subnets) {
      std::vector<std::pair<std::string, yaml::NodePtr>> sm;
      sm.emplace_back("type", yaml::Text(s.Type));
      putText(sm, "address", s.Address);
      putText(sm, "netmask", s.Netmask);
      putText(sm, "gateway", s.Gateway);
      subnets.push_back(yaml::Mapping(std::move(sm)));
    }
    m.emplace_back("subnets", yaml::Sequence(std::move(subnets)));
  }
  putTexts(m, "address", e.Address);
  putTexts(m, "search", e.Search);
  return yaml::Mapping(std::move(m));
}

}  // namespace

std::vector<NetworkEntry> NetworkConfig::Physical() const { return ofType(Config, "physical"); }

std::vector<NetworkEntry> NetworkConfig::Nameservers() const {
  return ofType(Config, "nameserver");
}

Result<void> DecodeNetworkConfig(const yaml::Node& node, NetworkConfig* out) {
  return yaml::ForEachKey(&node, [&](std::string_view key, const yaml::Node& v) -> Result<void> {
    if (key == "version") return yaml::DecodeInt64(&v, &out->Version);
    if (key == "config") {
      out->Config.clear();
      return yaml::ForEachItem(&v, [&](const yaml::Node& item) -> Result<void> {
        NetworkEntry e;
        TRY(decodeEntry(item, &e));
        out->Config.push_back(std::move(e));
        return {};
      });
    }
    return {};
  });
}

yaml::NodePtr EncodeNetworkConfig(const NetworkConfig& n) {
  std::vector<yaml::NodePtr> entries;
  for (const NetworkEntry& e : n.Config) entries.push_back(encodeEntry(e));
  return yaml::Mapping({
      {"version", yaml::Int(n.Version)},
      {"config", yaml::Sequence(std::move(entries))},
  });
}

Result<NetworkConfig> ParseNetworkConfig(std::string_view bytes) {
  NetworkConfig n;
  if (bytes.empty()) return n;
  auto decoded = [&]() -> Result<void> {
    yaml::NodePtr root = TRY(yaml::Parse(bytes));
    if (root == nullptr) return {};
    return DecodeNetworkConfig(*root, &n);
  }();
  if (!decoded) return Fail(Error::Wrap("parsing network-config: ", decoded.error()));
  return n;
}

Result<NetworkConfig> LoadNetworkConfig(const std::string& path) {
  return ParseNetworkConfig(TRY(readSeedFile(path, "network-config")));
}

}  // namespace bootwright::cloudinit
