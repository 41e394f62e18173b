// SPDX-License-Identifier: Apache-2.0
#include "internal/cloudinit/network.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/cloudinit/network_v1.h"
#include "internal/cloudinit/network_v2.h"
#include "internal/cloudinit/seed_file.h"
#include "internal/platform/quote.h"

namespace bootwright::cloudinit {

// Turns a network-config document into one record of entries and carries that record to and from
// the state file. LoadNetworkConfig feeds ParseNetworkConfig, which calls ReadNetworkConfig; there
// readConfig takes off a wrapping network key, hands version 2 to readVersion2 and decodes the
// rest by field tables. The state file has wider tables, used by DecodeNetworkConfig, whose keys
// match those encodeEntry writes. Notes gather in the NetworkReading on the way and are sorted by
// line at the end.
bool Subnet::IsStatic() const { return Type == "static" || Type == "static6"; }

namespace {

// Shared by Physical and Nameservers; the copies can be changed without touching the record.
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
  // A list given later replaces the earlier one instead of adding to it. If an item fails, the
  // items before it stay in *out.
  out->clear();
  return yaml::ForEachItem(&node, [&](const yaml::Node& item) -> Result<void> {
    // Fresh for each item, so a key missing from one item does not keep the value of the item
    // before.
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

// A list of texts, or one text as a list of one: a nameserver's address
// is written both ways.
Result<void> decodeTexts(const yaml::Node& v, std::vector<std::string>* out) {
  // "search: lan" gives the list {"lan"}. A null is also excluded here, so that a key without a
  // value does not become a list of one text; DecodeTextList handles it with the sequences.
  if (v.kind() == yaml::Node::Kind::kScalar && !yaml::IsNull(&v)) {
    std::string text;
    TRY(yaml::DecodeText(&v, &text));
    *out = {std::move(text)};
    return {};
  }
  return yaml::DecodeTextList(&v, out);
}

// kRecordEntryFields copies these by index, from 0 for type to 6 for mtu. A key inserted in the
// middle shifts what it picks, and one added at the end has to be listed there as well.
constexpr yaml::Field<NetworkEntry> kEntryFields[] = {
    {"type", [](const yaml::Node& v, NetworkEntry* e) { return yaml::DecodeText(&v, &e->Type); }},
    {"name", [](const yaml::Node& v, NetworkEntry* e) { return yaml::DecodeText(&v, &e->Name); }},
    {"mac_address",
     [](const yaml::Node& v, NetworkEntry* e) { return yaml::DecodeText(&v, &e->MACAddress); }},
    {"subnets",
     [](const yaml::Node& v, NetworkEntry* e) { return decodeList(v, &e->Subnets, decodeSubnet); }},
    {"address",
     [](const yaml::Node& v, NetworkEntry* e) { return decodeTexts(v, &e->Address); }},
    {"search", [](const yaml::Node& v, NetworkEntry* e) { return decodeTexts(v, &e->Search); }},
    {"mtu", [](const yaml::Node& v, NetworkEntry* e) { return yaml::DecodeText(&v, &e->MTU); }},
};

// A text field of an entry, for the state file's keys.
template <std::string NetworkEntry::*F>
Result<void> decodeTextField(const yaml::Node& v, NetworkEntry* e) {
  return yaml::DecodeText(&v, &(e->*F));
}

// The state file's entries: a version 1 document's keys and match_name,
// which only a version 2 document gives.
constexpr yaml::Field<NetworkEntry> kRecordEntryFields[] = {
    kEntryFields[0],
    kEntryFields[1],
    kEntryFields[2],
    {"match_name",
     [](const yaml::Node& v, NetworkEntry* e) { return yaml::DecodeText(&v, &e->MatchName); }},
    kEntryFields[3],
    kEntryFields[4],
    kEntryFields[5],
    kEntryFields[6],
    {"accept_ra", decodeTextField<&NetworkEntry::AcceptRA>},
    {"optional",
     [](const yaml::Node& v, NetworkEntry* e) { return yaml::DecodeBool(&v, &e->Optional); }},
    {"dhcp4_route_metric", decodeTextField<&NetworkEntry::DHCP4RouteMetric>},
    {"dhcp4_use_dns", decodeTextField<&NetworkEntry::DHCP4UseDNS>},
    {"dhcp6_route_metric", decodeTextField<&NetworkEntry::DHCP6RouteMetric>},
    {"dhcp6_use_dns", decodeTextField<&NetworkEntry::DHCP6UseDNS>},
    {"dhcp_identifier", decodeTextField<&NetworkEntry::DHCPIdentifier>},
    {"match_driver", decodeTextField<&NetworkEntry::MatchDriver>},
};

// For seed documents: a version 1 entry that writes match_driver or optional does not set them,
// since this table lacks those keys.
Result<void> decodeEntry(const yaml::Node& node, NetworkEntry* e) {
  return yaml::DecodeFields<NetworkEntry>(&node, kEntryFields, e);
}

Result<void> decodeRecordEntry(const yaml::Node& node, NetworkEntry* e) {
  return yaml::DecodeFields<NetworkEntry>(&node, kRecordEntryFields, e);
}

constexpr yaml::Field<NetworkConfig> kNetworkConfigFields[] = {
    {"version",
     [](const yaml::Node& v, NetworkConfig* n) { return yaml::DecodeInt64(&v, &n->Version); }},
    {"config",
     [](const yaml::Node& v, NetworkConfig* n) { return decodeList(v, &n->Config, decodeEntry); }},
};

// Differs from kNetworkConfigFields only in how an item of config is decoded: with
// decodeRecordEntry, which knows the state file's extra keys.
constexpr yaml::Field<NetworkConfig> kRecordFields[] = {
    kNetworkConfigFields[0],
    {"config",
     [](const yaml::Node& v, NetworkConfig* n) {
       return decodeList(v, &n->Config, decodeRecordEntry);
     }},
};

// The fields of a mapping being built, in order: at most sixteen, an
// entry's.
class Fields {
 public:
  // Keeps the order of the calls and relies on the caller to stay within the sixteen places.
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
  // encodeEntry can fill all sixteen, from type to match_driver, so one more key there needs a
  // larger array.
  std::array<yaml::Document::KeyValue, 16> pairs_;
  std::size_t size_ = 0;
};

// Has to write the keys that kRecordEntryFields reads, so a new field of NetworkEntry goes into
// both. What is left out here comes back as the default when decoded into a fresh entry.
const yaml::Node* encodeEntry(yaml::Document& doc, const NetworkEntry& e) {
  Fields m;
  // Put without the empty test, so type is written even when it is empty.
  m.put("type", doc.Text(e.Type));
  m.putText(doc, "name", e.Name);
  m.putText(doc, "mac_address", e.MACAddress);
  m.putText(doc, "match_name", e.MatchName);
  if (!e.Subnets.empty()) {
    std::vector<const yaml::Node*> subnets;
    subnets.reserve(e.Subnets.size());
    for (const Subnet& s : e.Subnets) {
      // A new Fields for each subnet, since there is no way to empty one.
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
  m.putText(doc, "mtu", e.MTU);
  m.putText(doc, "accept_ra", e.AcceptRA);
  // False is the default and is left out, so a decoded entry without the key is not optional.
  if (e.Optional) m.put("optional", doc.Bool(true));
  m.putText(doc, "dhcp4_route_metric", e.DHCP4RouteMetric);
  m.putText(doc, "dhcp4_use_dns", e.DHCP4UseDNS);
  m.putText(doc, "dhcp6_route_metric", e.DHCP6RouteMetric);
  m.putText(doc, "dhcp6_use_dns", e.DHCP6UseDNS);
  m.putText(doc, "dhcp_identifier", e.DHCPIdentifier);
  m.putText(doc, "match_driver", e.MatchDriver);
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
// The seven keys of a seed's entry, without those that only the state file's table has.
std::span<const yaml::Field<NetworkEntry>> NetworkEntryFields() { return kEntryFields; }
std::span<const yaml::Field<Subnet>> SubnetFields() { return kSubnetFields; }

// The state file holds a record that has already been read, so a network wrapper is not looked for
// and version is stored without choosing a reader by it. A config in the node replaces the whole
// list in *out.
Result<void> DecodeNetworkConfig(const yaml::Node& node, NetworkConfig* out) {
  return yaml::DecodeFields<NetworkConfig>(&node, kRecordFields, out);
}

// Both keys are written even for a default record, which gives version 0 and an empty config
// sequence.
const yaml::Node* EncodeNetworkConfig(yaml::Document& doc, const NetworkConfig& n) {
  std::vector<const yaml::Node*> entries;
  entries.reserve(n.Config.size());
  for (const NetworkEntry& e : n.Config) entries.push_back(encodeEntry(doc, e));
  return doc.Mapping({
      {"version", doc.Int(n.Version)},
      {"config", doc.Sequence(entries)},
  });
}

namespace {

bool isMapping(const yaml::Node* n) {
  return n != nullptr && n->kind() == yaml::Node::Kind::kMapping;
}

// The value of the last key of a mapping named key, or nullptr.
const yaml::Node* lastValue(const yaml::Node* map, std::string_view key) {
  const yaml::Node* found = nullptr;
  // Accepts nullptr, which readConfig passes when the wrapping network key holds nothing.
  if (!isMapping(map)) return found;
  // Runs to the end without stopping at a match: with version written as 1 and later as 2, the
  // result is the node of 2. A key may itself be a list or mapping, so its kind is tested before
  // its value.
  for (const auto& [k, v] : map->pairs()) {
    if (k->kind() == yaml::Node::Kind::kScalar && k->value() == key) found = v;
  }
  return found;
}

// The mapping a document's root holds the configuration in: the mapping
// under a network key that wraps it (in a root without version and config),
// else the root itself. *wrapper gets the network key's node when it wraps.
const yaml::Node* unwrapped(const yaml::Node* root, const yaml::Node** wrapper) {
  *wrapper = nullptr;
  // A version or config at the top means that the root is the document. A root holding "version:
  // 2" beside a network key is therefore read itself, while one holding only "network: {version:
  // 2}" is unwrapped.
  if (!isMapping(root) || lastValue(root, "version") != nullptr ||
      lastValue(root, "config") != nullptr) {
    return root;
  }
  for (const auto& [k, v] : root->pairs()) {
    if (k->kind() != yaml::Node::Kind::kScalar || k->value() != "network") continue;
    // With "network: lan" there is nothing to unwrap, and the root itself is read.
    if (!yaml::IsNull(v) && v->kind() != yaml::Node::Kind::kMapping) return root;
    *wrapper = k;
  }
  if (*wrapper == nullptr) return root;
  const yaml::Node* inner = lastValue(root, "network");
  // A null under network is turned into nullptr, the same as an empty document.
  return yaml::IsNull(inner) ? nullptr : inner;
}

Result<void> readConfig(const yaml::Node* root, NetworkConfig* out, NetworkReading* reading) {
  const yaml::Node* wrapper = nullptr;
  const yaml::Node* doc = unwrapped(root, &wrapper);
  // Set before anything can fail, so the caller has the mapping for its messages even when an
  // error is returned.
  reading->document = doc;
  reading->version2 = false;
  if (wrapper != nullptr) {
    // Only the wrapped form is checked here; without a wrapper these keys belong to the document
    // itself.
    for (const auto& [k, v] : root->pairs()) {
      if (k->kind() == yaml::Node::Kind::kScalar && k->value() == "network") continue;
      reading->notes.push_back(
          {k->line(), (k->kind() == yaml::Node::Kind::kScalar
                           ? platform::QuoteIfUnprintable(k->value())
                           : std::string("a key that is not text")) +
                          " beside network is not read"});
    }
    // The wrapped form's way to say that nothing is to be configured.
    const yaml::Node* config = lastValue(doc, "config");
    // Only the exact text "disabled" without a version counts. With a version beside it, the
    // document goes on to the ordinary reading below.
    if (config != nullptr && config->kind() == yaml::Node::Kind::kScalar &&
        config->value() == "disabled" && lastValue(doc, "version") == nullptr) {
      // Returns with *out untouched, so this flag is what tells a disabled network from an empty
      // document.
      reading->disabled = true;
      return {};
    }
  }
  // An empty document or a root that is not a mapping ends here, with whatever DecodeFields makes
  // of it; the lines below dereference doc and need a mapping.
  if (!isMapping(doc)) return yaml::DecodeFields(doc, NetworkConfigFields(), out);

  const yaml::Node* version = lastValue(doc, "version");
  std::int64_t number = 0;
  // A failure is not returned at this point: the document falls through to DecodeFields below,
  // whose version field runs the same decoder.
  const bool read = yaml::DecodeInt64(version, &number).has_value();
  // Leaves before the version 1 tables are used, since readVersion2 fills the record from the
  // mapping itself.
  if (read && number == 2) {
    reading->version2 = true;
    return readVersion2(*doc, out, reading);
  }
  // A note and not an error: "version: 3" is noted as "version 3: ..." on its own line and then
  // decoded as version 1. Without the key, the note takes the line of the mapping.
  if (read && number != 1) {
    reading->notes.push_back(
        {version != nullptr ? version->line() : doc->line(),
         (version != nullptr ? "version " + std::to_string(number) : std::string("no version")) +
             ": a pass reads version 1 (a config list) and version 2 (ethernets); this "
             "document is read as version 1"});
  }
  TRY(yaml::DecodeFields(doc, NetworkConfigFields(), out));
  // Comes after the decoding because it is given the filled record together with the mapping.
  readVersion1(*doc, out, &reading->notes);
  return {};
}

}  // namespace

Result<void> ReadNetworkConfig(const yaml::Node* root, NetworkConfig* out,
                               NetworkReading* reading) {
  Result<void> r = readConfig(root, out, reading);
  // In the order of the document, whatever order they were found in.
  std::stable_sort(reading->notes.begin(), reading->notes.end(),
                   [](const NetworkNote& a, const NetworkNote& b) { return a.line < b.line; });
  return r;
}

Result<NetworkConfig> ParseNetworkConfig(std::string_view bytes,
                                         std::vector<NetworkNote>* notes) {
  NetworkConfig n;
  // Local to this call: of the reading only the notes are handed on, so a caller that needs
  // document, lines or disabled has to use ReadNetworkConfig.
  NetworkReading reading;
  TRY(parseSeedFile(bytes, "network-config", [&](const yaml::Node& root) {
    return ReadNetworkConfig(&root, &n, &reading);
  }));
  // Reached only on success; after a failure *notes still holds what the caller had in it.
  if (notes != nullptr) *notes = std::move(reading.notes);
  return n;
}

Result<NetworkConfig> LoadNetworkConfig(const std::string& path,
                                        std::vector<NetworkNote>* notes) {
  // A file that cannot be read returns before the parsing, which leaves *notes unchanged as well.
  return ParseNetworkConfig(TRY(readSeedFile(path, "network-config")), notes);
}

}  // namespace bootwright::cloudinit
