// SPDX-License-Identifier: Apache-2.0
#include "internal/cloudinit/network.h"

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/cloudinit/seed_file.h"

namespace bootwright::cloudinit {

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

// Replaces *out with the sequence's items, each decoded with decode.
template <class T>
Result<void> decodeList(const yaml::Node& node, std::vector<T>* out,
                        Result<void> (*decode)(const yaml::Node&, T*)) {
  out->clear();
  return yaml::ForEachItem(&node, [&](const yaml::Node& item) -> Result<void> {
    T value;
    TRY(decode(item, &value));
    out->push_back(std::move(value));
    return {};
  });
}

constexpr yaml::Field<Subnet> kSubnetFields[] = {
    {"type", [](const yaml::Node& v, Subnet* s) { return yaml::DecodeText(&v, &s->Type); }},
    {"address", [](const yaml::Node& v, Subnet* s) { return yaml::DecodeText(&v, &s->Address); }},
    {"netmask", [](const yaml::Node& v, Subnet* s) { return yaml::DecodeText(&v, &s->Netmask); }},
    {"gateway", [](const yaml::Node& v, Subnet* s) { return yaml::DecodeText(&v, &s->Gateway); }},
};

Result<void> decodeSubnet(const yaml::Node& node, Subnet* s) {
  return yaml::DecodeFields<Subnet>(&node, kSubnetFields, s);
}

constexpr yaml::Field<NetworkEntry> kEntryFields[] = {
    {"type", [](const yaml::Node& v, NetworkEntry* e) { return yaml::DecodeText(&v, &e->Type); }},
    {"name", [](const yaml::Node& v, NetworkEntry* e) { return yaml::DecodeText(&v, &e->Name); }},
    {"mac_address",
     [](const yaml::Node& v, NetworkEntry* e) { return yaml::DecodeText(&v, &e->MACAddress); }},
    {"subnets",
     [](const yaml::Node& v, NetworkEntry* e) { return decodeList(v, &e->Subnets, decodeSubnet); }},
    {"address",
     [](const yaml::Node& v, NetworkEntry* e) { return yaml::DecodeTextList(&v, &e->Address); }},
    {"search",
     [](const yaml::Node& v, NetworkEntry* e) { return yaml::DecodeTextList(&v, &e->Search); }},
};

Result<void> decodeEntry(const yaml::Node& node, NetworkEntry* e) {
  return yaml::DecodeFields<NetworkEntry>(&node, kEntryFields, e);
}

constexpr yaml::Field<NetworkConfig> kNetworkConfigFields[] = {
    {"version",
     [](const yaml::Node& v, NetworkConfig* n) { return yaml::DecodeInt64(&v, &n->Version); }},
    {"config",
     [](const yaml::Node& v, NetworkConfig* n) { return decodeList(v, &n->Config, decodeEntry); }},
};

// The fields of a mapping being built, in order: at most six, an entry's.
class Fields {
 public:
  void put(std::string_view key, const yaml::Node* value) { pairs_[size_++] = {key, value}; }
  // A text field that is left out when empty.
  void putText(yaml::Document& doc, std::string_view key, const std::string& value) {
    if (!value.empty()) put(key, doc.Text(value));
  }
  void putTexts(yaml::Document& doc, std::string_view key,
                const std::vector<std::string>& values) {
    if (!values.empty()) put(key, doc.Texts(values));
  }
  const yaml::Node* mapping(yaml::Document& doc) const {
    return doc.Mapping(std::span(pairs_.data(), size_));
  }

 private:
  std::array<yaml::Document::KeyValue, 6> pairs_;
  std::size_t size_ = 0;
};

const yaml::Node* encodeEntry(yaml::Document& doc, const NetworkEntry& e) {
  Fields m;
  m.put("type", doc.Text(e.Type));
  m.putText(doc, "name", e.Name);
  m.putText(doc, "mac_address", e.MACAddress);
  if (!e.Subnets.empty()) {
    std::vector<const yaml::Node*> subnets;
    subnets.reserve(e.Subnets.size());
    for (const Subnet& s : e.Subnets) {
      Fields sm;
      sm.put("type", doc.Text(s.Type));
      sm.putText(doc, "address", s.Address);
      sm.putText(doc, "netmask", s.Netmask);
      sm.putText(doc, "gateway", s.Gateway);
      subnets.push_back(sm.mapping(doc));
    }
    m.put("subnets", doc.Sequence(subnets));
  }
  m.putTexts(doc, "address", e.Address);
  m.putTexts(doc, "search", e.Search);
  return m.mapping(doc);
}

}  // namespace

std::vector<NetworkEntry> NetworkConfig::Physical() const { return ofType(Config, "physical"); }

std::vector<NetworkEntry> NetworkConfig::Nameservers() const {
  return ofType(Config, "nameserver");
}

std::span<const yaml::Field<NetworkConfig>> NetworkConfigFields() {
  return kNetworkConfigFields;
}
std::span<const yaml::Field<NetworkEntry>> NetworkEntryFields() { return kEntryFields; }
std::span<const yaml::Field<Subnet>> SubnetFields() { return kSubnetFields; }

Result<void> DecodeNetworkConfig(const yaml::Node& node, NetworkConfig* out) {
  return yaml::DecodeFields(&node, NetworkConfigFields(), out);
}

const yaml::Node* EncodeNetworkConfig(yaml::Document& doc, const NetworkConfig& n) {
  std::vector<const yaml::Node*> entries;
  entries.reserve(n.Config.size());
  for (const NetworkEntry& e : n.Config) entries.push_back(encodeEntry(doc, e));
  return doc.Mapping({
      {"version", doc.Int(n.Version)},
      {"config", doc.Sequence(entries)},
  });
}

Result<NetworkConfig> ParseNetworkConfig(std::string_view bytes) {
  NetworkConfig n;
  TRY(parseSeedFile(bytes, "network-config",
                    [&](const yaml::Node& root) { return DecodeNetworkConfig(root, &n); }));
  return n;
}

Result<NetworkConfig> LoadNetworkConfig(const std::string& path) {
  return ParseNetworkConfig(TRY(readSeedFile(path, "network-config")));
}

}  // namespace bootwright::cloudinit
