// SPDX-License-Identifier: Apache-2.0
#include "internal/cloudinit/network_v2.h"

#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/quote.h"

namespace bootwright::cloudinit {
namespace {

using yaml::Node;

// The keys a version 2 document may hold, by the mapping they stand in; a
// key that is none of them is unknown, and gets a suggestion from check.
constexpr std::string_view kDocumentKeys[] = {
    "version", "renderer", "ethernets", "bonds", "bridges", "vlans", "wifis", "modems",
    "tunnels", "vrfs", "nm-devices", "dummy-devices", "virtual-ethernets",
};
// The kinds of device other than ethernets, which are made rather than
// matched.
constexpr std::string_view kOtherDevices[] = {
    "bonds", "bridges", "vlans", "wifis", "modems", "tunnels", "vrfs",
    "nm-devices", "dummy-devices", "virtual-ethernets",
};
constexpr std::string_view kEthernetKeys[] = {
    // Applied.
    "match", "set-name", "dhcp4", "dhcp6", "addresses", "gateway4", "gateway6", "routes",
    "nameservers", "renderer",
    // Not applied.
    "ipv6-mtu", "ipv6-privacy", "link-local", "ignore-carrier", "critical", "dhcp-identifier",
    "dhcp4-overrides", "dhcp6-overrides", "accept-ra", "ipv6-address-generation",
    "ipv6-address-token", "macaddress", "mtu", "optional", "optional-addresses",
    "activation-mode", "routing-policy", "neigh-suppress", "wakeonlan", "emit-lldp",
    "receive-checksum-offload", "transmit-checksum-offload", "tcp-segmentation-offload",
    "tcp6-segmentation-offload", "generic-segmentation-offload", "generic-receive-offload",
    "large-receive-offload", "openvswitch", "virtual-function-count", "embedded-switch-mode",
    "delay-virtual-functions-rebind", "link", "infiniband-mode",
};
constexpr std::string_view kMatchKeys[] = {"macaddress", "name", "driver"};
constexpr std::string_view kRouteKeys[] = {
    "to", "via", "from", "on-link", "metric", "type", "scope", "table", "mtu",
    "congestion-window", "advertised-receive-window",
};
constexpr std::string_view kNameserverKeys[] = {"addresses", "search"};
constexpr std::string_view kAddressKeys[] = {"lifetime", "label"};

bool among(std::string_view key, std::span<const std::string_view> keys) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// An outside text in a message: as it is, unless it does not print (or is
// empty).
std::string shown(std::string_view text) {
  return text.empty() ? platform::Quote(text) : platform::QuoteIfUnprintable(text);
}

bool isScalar(const Node& n) { return n.kind() == Node::Kind::kScalar; }

// Interface names that systemd-networkd's Name= reads otherwise than as one
// name or glob: white space separates several, a leading "!" matches every
// other interface.
bool matchesOtherwise(std::string_view name) {
  return name.find_first_of(" \t\n\r\v\f") != std::string_view::npos || name.starts_with('!');
}

// Fails as the decoders do when node is neither a mapping nor null.
Result<void> mappingShape(const Node& node) {
  return yaml::ForEachKey(&node, [](std::string_view, const Node&) { return Result<void>(); });
}

class Reader {
 public:
  explicit Reader(NetworkReading* reading) : reading_(reading) {}

  Result<void> document(const Node& doc, NetworkConfig* out) {
    out->Version = 2;
    for (const auto& [k, v] : doc.pairs()) {
      if (!textKey(*k, "")) continue;
      const std::string_view key = k->value();
      if (key == "version") continue;  // read already
      if (key == "renderer") {
        TRY(renderer(*k, *v, ""));
      } else if (key == "ethernets") {
        TRY(ethernets(*v, out));
      } else if (among(key, kOtherDevices)) {
        note(k->line(), shown(key) + " is not applied; a pass configures ethernets only");
      } else {
        unknown(*k, "", kDocumentKeys);
      }
    }
    return {};
  }

 private:
  // What one ethernet gives, before it is known how it is matched.
  struct Ethernet {
    std::string path;  // "ethernets.ID"
    bool has_match = false;
    std::string mac, match_name, set_name;
    int driver_line = 0, set_name_line = 0;
    NetworkEntry entry{.Type = "physical"};
    EntryLines lines;
    NetworkEntry nameservers{.Type = "nameserver"};
    int nameservers_line = 0;
    int dhcp4_line = 0, dhcp6_line = 0;  // 0: off
    std::vector<std::pair<std::string, int>> addresses;  // as written, with their lines
    std::string gateway4, gateway6;
    int gateway4_line = 0, gateway6_line = 0;
    std::vector<const Node*> routes;
    bool has_gateway4 = false, has_gateway6 = false;  // placed on a subnet
  };

  // Whether r succeeded. A failure ends the reading, or, when the reading
  // collects them, is kept and gives false.
  Result<bool> ok(Result<void> r) {
    if (r) return true;
    if (reading_->errors == nullptr) return std::unexpected(r.error());
    reading_->errors->push_back(r.error());
    return false;
  }
  // Whether node is a mapping to read: null is not, and any other shape
  // fails (see ok).
  Result<bool> mapping(const Node& node) {
    TRY(ok(mappingShape(node)));
    return node.kind() == Node::Kind::kMapping;
  }

  void note(int line, std::string message) {
    reading_->notes.push_back({line, std::move(message)});
  }
  // Whether key is text; one that is not (a list, a mapping) is noted as not
  // applied, in the mapping at path.
  bool textKey(const Node& key, const std::string& path) {
    if (isScalar(key)) return true;
    note(key.line(), (path.empty() ? "" : path + ": ") + "a key that is not text is not applied");
    return false;
  }
  // A key that the version 2 layout does not have in the mapping at path.
  void unknown(const Node& key, const std::string& path, std::span<const std::string_view> keys) {
    std::string message = "unknown key " + shown(key.value());
    if (!path.empty()) message += " in " + path;
    reading_->notes.push_back({key.line(), message + " is not applied", std::string(key.value()), keys});
  }

  Result<void> renderer(const Node& key, const Node& value, const std::string& path) {
    std::string name;
    TRY(ok(yaml::DecodeText(&value, &name)));
    if (name.empty() || name == "networkd") return {};
    note(key.line(), (path.empty() ? "" : path + ".") + "renderer " + shown(name) +
                         " is not applied; a pass writes systemd-networkd files");
    return {};
  }

  Result<void> ethernets(const Node& value, NetworkConfig* out) {
    if (!TRY(mapping(value))) return {};
    for (const auto& [k, v] : value.pairs()) {
      if (!textKey(*k, "ethernets")) continue;
      if (k->value() == "renderer") {
        TRY(renderer(*k, *v, "ethernets"));
      } else {
        TRY(ethernet(*k, *v, out));
      }
    }
    return {};
  }

  Result<void> ethernet(const Node& id, const Node& value, NetworkConfig* out) {
    const std::size_t errors = reading_->errors != nullptr ? reading_->errors->size() : 0;
    Ethernet e;
    e.path = "ethernets." + shown(id.value());
    e.lines.entry = id.line();
    if (!TRY(ok(mappingShape(value)))) return {};
    for (const auto& [k, v] : value.pairs()) {
      if (!textKey(*k, e.path)) continue;
      const std::string_view key = k->value();
      if (key == "match") {
        e.has_match = true;
        TRY(match(*v, &e));
      } else if (key == "set-name") {
        TRY(ok(yaml::DecodeText(v, &e.set_name)));
        e.set_name_line = k->line();
      } else if (key == "dhcp4" || key == "dhcp6") {
        int& line = key == "dhcp4" ? e.dhcp4_line : e.dhcp6_line;
        bool on = false;
        TRY(ok(yaml::DecodeBool(v, &on)));
        line = on ? k->line() : 0;
      } else if (key == "addresses") {
        TRY(addresses(*v, &e));
      } else if (key == "gateway4" || key == "gateway6") {
        const bool v6 = key == "gateway6";
        TRY(ok(yaml::DecodeText(v, v6 ? &e.gateway6 : &e.gateway4)));
        (v6 ? e.gateway6_line : e.gateway4_line) = k->line();
      } else if (key == "routes") {
        TRY(ok(yaml::ForEachItem(v, [&](const Node& route) -> Result<void> {
          e.routes.push_back(&route);
          return {};
        })));
      } else if (key == "nameservers") {
        e.nameservers_line = k->line();
        TRY(nameservers(*v, &e));
      } else if (key == "renderer") {
        TRY(renderer(*k, *v, e.path));
      } else if (among(key, kEthernetKeys)) {
        note(k->line(), e.path + "." + shown(key) + " is not applied");
      } else {
        unknown(*k, e.path, kEthernetKeys);
      }
    }

    // How the interface is found: by its MAC address, else by name (its
    // id when there is no match); never by nothing, which would match
    // every interface.
    std::string why;
    if (!e.mac.empty()) {
      e.entry.MACAddress = e.mac;
      if (!e.match_name.empty()) {
        note(e.lines.match_name, e.path + ".match.name is not applied; the interface is "
                                          "matched by its macaddress alone");
      }
      if (e.driver_line != 0) {
        note(e.driver_line, e.path + ".match.driver is not applied; the interface is "
                                     "matched by its macaddress alone");
      }
      e.lines.match_name = 0;
    } else if (e.driver_line != 0) {
      why = "a pass does not match by driver, and its match has no macaddress";
    } else {
      if (!e.has_match) {
        e.match_name = id.value();
        e.lines.match_name = id.line();
      }
      if (e.match_name.empty()) {
        why = e.has_match ? "its match has neither macaddress nor name" : "its name is empty";
      } else if (matchesOtherwise(e.match_name)) {
        why = "the name " + platform::Quote(e.match_name) +
              " holds white space or begins with \"!\", which systemd-networkd reads as "
              "several names or as every other interface";
      }
      e.entry.MatchName = e.match_name;
    }
    if (!why.empty()) {
      // A value that failed to decode may be the reason; its error says so.
      if (reading_->errors == nullptr || reading_->errors->size() == errors) {
        note(id.line(), e.path + " is not applied: " + why);
      }
      return {};
    }
    if (!e.set_name.empty()) {
      if (e.entry.MatchName.empty()) {
        e.entry.Name = e.set_name;
        e.lines.name = e.set_name_line;
      } else {
        note(e.set_name_line, e.path + ".set-name is not applied; a pass renames only an "
                                       "interface matched by macaddress");
      }
    }

    // The subnets in one order, whatever the order of the keys: DHCP of
    // each family, then the static addresses as listed.
    if (e.dhcp4_line != 0) subnet(&e, {.Type = "dhcp4"}, e.dhcp4_line);
    if (e.dhcp6_line != 0) subnet(&e, {.Type = "dhcp6"}, e.dhcp6_line);
    for (const auto& [text, line] : e.addresses) {
      const std::size_t slash = text.find('/');
      Subnet s;
      s.Address = text.substr(0, slash);
      if (slash != std::string::npos) s.Netmask = text.substr(slash + 1);
      s.Type = s.Address.find(':') != std::string::npos ? "static6" : "static";
      subnet(&e, std::move(s), line);
    }
    if (!e.gateway4.empty()) {
      gateway(&e, false, e.gateway4, e.gateway4_line, e.path + ".gateway4");
    }
    if (!e.gateway6.empty()) {
      gateway(&e, true, e.gateway6, e.gateway6_line, e.path + ".gateway6");
    }
    for (const Node* r : e.routes) TRY(route(*r, &e));

    out->Config.push_back(std::move(e.entry));
    reading_->lines.push_back(std::move(e.lines));
    if (!e.nameservers.Address.empty() || !e.nameservers.Search.empty()) {
      out->Config.push_back(std::move(e.nameservers));
      reading_->lines.push_back({.entry = e.nameservers_line});
    }
    return {};
  }

  Result<void> match(const Node& value, Ethernet* e) {
    if (!TRY(mapping(value))) return {};
    const std::string path = e->path + ".match";
    for (const auto& [k, v] : value.pairs()) {
      if (!textKey(*k, path)) continue;
      if (k->value() == "macaddress") {
        TRY(ok(yaml::DecodeText(v, &e->mac)));
        e->lines.mac = k->line();
      } else if (k->value() == "name") {
        TRY(ok(yaml::DecodeText(v, &e->match_name)));
        e->lines.match_name = k->line();
      } else if (k->value() == "driver") {
        e->driver_line = k->line();
      } else {
        unknown(*k, path, kMatchKeys);
      }
    }
    return {};
  }

  void subnet(Ethernet* e, Subnet s, int line) {
    e->entry.Subnets.push_back(std::move(s));
    e->lines.subnets.push_back(line);
  }

  // The addresses as written, each with its prefix length; their options
  // are not applied.
  Result<void> addresses(const Node& value, Ethernet* e) {
    auto add = [&](const std::string& text, int line) { e->addresses.emplace_back(text, line); };
    TRY(ok(yaml::ForEachItem(&value, [&](const Node& item) -> Result<void> {
      if (item.kind() != Node::Kind::kMapping) {
        std::string text;
        if (TRY(ok(yaml::DecodeText(&item, &text)))) add(text, item.line());
        return {};
      }
      // An address with its options: "192.0.2.10/24: {label: ...}".
      for (const auto& [k, options] : item.pairs()) {
        std::string text;
        if (!TRY(ok(yaml::DecodeText(k, &text)))) continue;
        add(text, k->line());
        if (!TRY(mapping(*options))) continue;
        const std::string path = e->path + ".addresses";
        for (const auto& [o, v] : options->pairs()) {
          if (!textKey(*o, path)) continue;
          if (among(o->value(), kAddressKeys)) {
            note(o->line(), path + ": " + shown(o->value()) + " of " + shown(text) +
                                " is not applied");
          } else {
            unknown(*o, path, kAddressKeys);
          }
        }
      }
      return {};
    })));
    return {};
  }

  Result<void> nameservers(const Node& value, Ethernet* e) {
    if (!TRY(mapping(value))) return {};
    const std::string path = e->path + ".nameservers";
    for (const auto& [k, v] : value.pairs()) {
      if (!textKey(*k, path)) continue;
      if (k->value() == "addresses") {
        TRY(ok(yaml::DecodeTextList(v, &e->nameservers.Address)));
      } else if (k->value() == "search") {
        TRY(ok(yaml::DecodeTextList(v, &e->nameservers.Search)));
      } else {
        unknown(*k, path, kNameserverKeys);
      }
    }
    return {};
  }

  // A default route of one family: the gateway of the interface's first
  // static address of that family, as version 1 gives it. One per family.
  void gateway(Ethernet* e, bool v6, const std::string& via, int line, const std::string& what) {
    bool& placed = v6 ? e->has_gateway6 : e->has_gateway4;
    const std::string family = v6 ? "IPv6" : "IPv4";
    if (placed) {
      note(line, what + " is not applied; the interface has an " + family +
                     " default route already");
      return;
    }
    for (Subnet& s : e->entry.Subnets) {
      if (s.Type == (v6 ? "static6" : "static")) {
        s.Gateway = via;
        placed = true;
        return;
      }
    }
    note(line, what + " is not applied; a pass gives the default route with a static " +
                   family + " address, and the interface has none");
  }

  Result<void> route(const Node& item, Ethernet* e) {
    if (!TRY(mapping(item))) return {};
    const std::string where = e->path + ".routes";
    std::string to, via;
    std::vector<const Node*> other;  // known keys beside to and via
    for (const auto& [k, v] : item.pairs()) {
      if (!textKey(*k, where)) continue;
      if (k->value() == "to") {
        TRY(ok(yaml::DecodeText(v, &to)));
      } else if (k->value() == "via") {
        TRY(ok(yaml::DecodeText(v, &via)));
      } else if (among(k->value(), kRouteKeys)) {
        other.push_back(k);
      } else {
        unknown(*k, where, kRouteKeys);
      }
    }
    const int line = item.line();
    if (to.empty()) {
      note(line, where + ": a route without to is not applied");
    } else if (to != "default" && to != "0.0.0.0/0" && to != "::/0") {
      note(line, where + ": the route to " + shown(to) +
                     " is not applied; a pass applies default routes only");
    } else if (via.empty()) {
      note(line, where + ": the default route without via is not applied");
    } else {
      const std::string what = where + ": the default route via " + shown(via);
      for (const Node* k : other) {
        note(k->line(), what + ": " + shown(k->value()) + " is not applied");
      }
      const bool v6 = to == "default" ? via.find(':') != std::string::npos : to == "::/0";
      gateway(e, v6, via, line, what);
    }
    return {};
  }

  NetworkReading* reading_;
};

}  // namespace

Result<void> readVersion2(const yaml::Node& doc, NetworkConfig* out, NetworkReading* reading) {
  return Reader(reading).document(doc, out);
}

}  // namespace bootwright::cloudinit
