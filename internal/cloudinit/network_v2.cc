// SPDX-License-Identifier: Apache-2.0
#include "internal/cloudinit/network_v2.h"

#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/cloudinit/interface_name.h"
#include "internal/cloudinit/network_read_internal.h"
#include "internal/platform/quote.h"
#include "internal/platform/unicode.h"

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
    "nameservers", "renderer", "mtu", "accept-ra", "optional", "dhcp4-overrides",
    "dhcp6-overrides", "dhcp-identifier",
    // Not applied.
    "ipv6-mtu", "ipv6-privacy", "link-local", "ignore-carrier", "critical",
    "ipv6-address-generation", "ipv6-address-token", "macaddress", "optional-addresses",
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

// The keys of dhcp4-overrides and dhcp6-overrides.
constexpr std::string_view kOverrideKeys[] = {
    "route-metric", "use-dns", "use-ntp", "use-hostname", "send-hostname", "hostname",
    "use-mtu", "use-routes", "use-domains", "route-table",
};

bool digitsOnly(std::string_view text) {
  return !text.empty() && text.size() <= 10 &&
         text.find_first_not_of("0123456789") == std::string_view::npos;
}

class Reader {
 public:
  explicit Reader(NetworkReading* reading) : reading_(reading) {}

  Result<void> document(const Node& doc, NetworkConfig* out) {
    out->Version = 2;
    TRY(eachKey(doc, "", kDocumentKeys, [&](const Node& k, const Node& v) -> Result<bool> {
      const std::string_view key = k.value();
      if (key == "version") return true;  // read already
      if (key == "renderer") {
        TRY(renderer(k, v, ""));
      } else if (key == "ethernets") {
        TRY(ethernets(v, out));
      } else if (among(key, kOtherDevices)) {
        note(k.line(), shown(key) + " is not applied; a pass configures ethernets only");
      } else {
        return false;
      }
      return true;
    }));
    review(*out);
    return {};
  }

 private:
  // What one ethernet gives, before it is known how it is matched.
  struct Ethernet {
    std::string path;  // "ethernets.ID"
    bool has_match = false;
    std::string mac, match_name, set_name, driver;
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

  // The one walk over a mapping's keys: read(key, value) for each key that
  // is text, which gives false for a key it does not know; that one is
  // unknown in the mapping at path, whose keys are keys. A key that is not
  // text is noted. Anything but a mapping has no keys.
  Result<void> eachKey(const Node& map, const std::string& path,
                       std::span<const std::string_view> keys,
                       const std::function<Result<bool>(const Node&, const Node&)>& read) {
    if (map.kind() != Node::Kind::kMapping) return {};
    for (const auto& [k, v] : map.pairs()) {
      if (!textKey(*k, path)) continue;
      if (!TRY(read(*k, *v))) unknown(*k, path, keys);
    }
    return {};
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
    return eachKey(value, "ethernets", {}, [&](const Node& k, const Node& v) -> Result<bool> {
      if (k.value() == "renderer") {
        TRY(renderer(k, v, "ethernets"));
      } else {
        TRY(ethernet(k, v, out));
      }
      return true;
    });
  }

  Result<void> ethernet(const Node& id, const Node& value, NetworkConfig* out) {
    const std::size_t errors = reading_->errors != nullptr ? reading_->errors->size() : 0;
    Ethernet e;
    e.path = "ethernets." + shown(id.value());
    e.lines.entry = id.line();
    if (!TRY(ok(mappingShape(value)))) return {};
    TRY(readKeys(value, &e));
    if (const std::string why = chooseMatch(id, &e); !why.empty()) {
      // A value that failed to decode may be the reason; its error says so.
      if (reading_->errors == nullptr || reading_->errors->size() == errors) {
        note(id.line(), e.path + " is not applied: " + why);
      }
      return {};
    }
    rename(&e);
    TRY(buildSubnets(&e));

    out->Config.push_back(std::move(e.entry));
    reading_->lines.push_back(std::move(e.lines));
    if (!e.nameservers.Address.empty() || !e.nameservers.Search.empty()) {
      out->Config.push_back(std::move(e.nameservers));
      reading_->lines.push_back({.entry = e.nameservers_line});
    }
    return {};
  }

  // The ethernet's keys, as written.
  Result<void> readKeys(const Node& value, Ethernet* e) {
    return eachKey(value, e->path, kEthernetKeys,
                   [&](const Node& k, const Node& v) -> Result<bool> {
      const std::string_view key = k.value();
      if (key == "match") {
        e->has_match = true;
        TRY(match(v, e));
      } else if (key == "set-name") {
        TRY(ok(yaml::DecodeText(&v, &e->set_name)));
        e->set_name_line = k.line();
      } else if (key == "dhcp4" || key == "dhcp6") {
        int& line = key == "dhcp4" ? e->dhcp4_line : e->dhcp6_line;
        bool on = false;
        TRY(ok(yaml::DecodeBool(&v, &on)));
        line = on ? k.line() : 0;
      } else if (key == "addresses") {
        TRY(addresses(v, e));
      } else if (key == "gateway4" || key == "gateway6") {
        const bool v6 = key == "gateway6";
        TRY(ok(yaml::DecodeText(&v, v6 ? &e->gateway6 : &e->gateway4)));
        (v6 ? e->gateway6_line : e->gateway4_line) = k.line();
      } else if (key == "routes") {
        TRY(ok(yaml::ForEachItem(&v, [&](const Node& route) -> Result<void> {
          e->routes.push_back(&route);
          return {};
        })));
      } else if (key == "nameservers") {
        e->nameservers_line = k.line();
        TRY(nameservers(v, e));
      } else if (key == "renderer") {
        TRY(renderer(k, v, e->path));
      } else if (key == "mtu") {
        TRY(number(k, v, e->path + ".mtu", &e->entry.MTU));
      } else if (key == "accept-ra") {
        TRY(yesNo(v, &e->entry.AcceptRA));
      } else if (key == "optional") {
        TRY(ok(yaml::DecodeBool(&v, &e->entry.Optional)));
      } else if (key == "dhcp4-overrides" || key == "dhcp6-overrides") {
        TRY(overrides(v, e, key == "dhcp6-overrides"));
      } else if (key == "dhcp-identifier") {
        std::string id;
        TRY(ok(yaml::DecodeText(&v, &id)));
        if (id == "mac") {
          e->entry.DHCPIdentifier = id;
        } else if (!id.empty() && id != "duid") {  // duid: networkd's own way
          note(k.line(), e->path + ".dhcp-identifier " + shown(id) +
                             " is not applied; a pass takes mac or duid");
        }
      } else if (among(key, kEthernetKeys)) {
        note(k.line(), e->path + "." + shown(key) + " is not applied");
      } else {
        return false;
      }
      return true;
    });
  }

  // A decimal number of at most ten digits into *out; another text is noted.
  Result<void> number(const Node& k, const Node& v, const std::string& what, std::string* out) {
    std::string text;
    if (!TRY(ok(yaml::DecodeText(&v, &text))) || text.empty()) return {};
    if (digitsOnly(text)) {
      *out = text;
    } else {
      note(k.line(), what + " " + shown(text) + " is not applied; it is not a number");
    }
    return {};
  }

  // A boolean as networkd writes it, "yes" or "no".
  Result<void> yesNo(const Node& v, std::string* out) {
    if (yaml::IsNull(&v)) return {};
    bool on = false;
    if (TRY(ok(yaml::DecodeBool(&v, &on)))) *out = on ? "yes" : "no";
    return {};
  }

  Result<void> overrides(const Node& value, Ethernet* e, bool v6) {
    if (!TRY(mapping(value))) return {};
    const std::string path = e->path + (v6 ? ".dhcp6-overrides" : ".dhcp4-overrides");
    return eachKey(value, path, kOverrideKeys, [&](const Node& k, const Node& v) -> Result<bool> {
      if (k.value() == "route-metric") {
        TRY(number(k, v, path + ".route-metric",
                   v6 ? &e->entry.DHCP6RouteMetric : &e->entry.DHCP4RouteMetric));
      } else if (k.value() == "use-dns") {
        TRY(yesNo(v, v6 ? &e->entry.DHCP6UseDNS : &e->entry.DHCP4UseDNS));
      } else if (among(k.value(), kOverrideKeys)) {
        note(k.line(), path + "." + shown(k.value()) + " is not applied");
      } else {
        return false;
      }
      return true;
    });
  }

  // How the interface is found: by its MAC address, else by name (its id
  // when there is no match) or driver or both; never by nothing, which
  // would match every interface. Why it cannot be found, or nothing.
  std::string chooseMatch(const Node& id, Ethernet* e) {
    if (!e->mac.empty()) {
      if (!validMACAddress(e->mac)) {
        return "its macaddress " + platform::Quote(e->mac) +
               " is not six hex pairs separated by \":\" (or all by \"-\"), such as "
               "52:54:00:12:34:56";
      }
      // One form, whatever the seed wrote: a MAC address gives one file.
      e->entry.MACAddress = colonForm(e->mac);
      if (!e->match_name.empty()) {
        note(e->lines.match_name, e->path + ".match.name is not applied; the interface is "
                                            "matched by its macaddress alone");
      }
      if (e->driver_line != 0) {
        note(e->driver_line, e->path + ".match.driver is not applied; the interface is "
                                       "matched by its macaddress alone");
      }
      e->lines.match_name = 0;
      return {};
    }
    if (!e->has_match) {
      e->match_name = id.value();
      e->lines.match_name = id.line();
    }
    if (e->match_name.empty() && e->driver.empty()) {
      return e->has_match ? "its match has neither macaddress nor name" : "its name is empty";
    }
    for (const auto& [what, text] : {std::pair<std::string_view, const std::string&>{"name", e->match_name},
                                     {"driver", e->driver}}) {
      if (matchesOtherwise(text)) {
        return "the " + std::string(what) + " " + platform::Quote(text) +
               " holds white space or begins with \"!\", which systemd-networkd reads as "
               "several names or as every other interface";
      }
    }
    if (!e->match_name.empty() && !validInterfaceName(e->match_name)) {
      return "the name " + platform::Quote(e->match_name) +
             " is not one systemd-networkd matches (1 to 15 bytes of printable ASCII other "
             "than space, \":\", \"/\" and \"%\", not \".\" or \"..\", not digits only)";
    }
    e->entry.MatchName = e->match_name;
    e->entry.MatchDriver = e->driver;
    if (!e->driver.empty()) e->lines.match_name = e->lines.match_name ? e->lines.match_name : e->driver_line;
    return {};
  }

  // set-name, for an interface matched by its MAC address, when udevd can
  // give that name.
  void rename(Ethernet* e) {
    if (e->set_name.empty()) return;
    if (!e->entry.MACAddress.empty()) {
      if (!validInterfaceName(e->set_name)) {
        note(e->set_name_line,
             e->path + ".set-name " + platform::Quote(e->set_name) +
                 " is not applied; udevd gives no interface that name (1 to 15 bytes of "
                 "printable ASCII other than space, \":\", \"/\" and \"%\", not \".\" or "
                 "\"..\", not digits only)");
        return;
      }
      e->entry.Name = e->set_name;
      e->lines.name = e->set_name_line;
    } else {
      note(e->set_name_line, e->path + ".set-name is not applied; a pass renames only an "
                                       "interface matched by macaddress");
    }
  }

  // The subnets in one order, whatever the order of the keys: DHCP of
  // each family, then the static addresses as listed; then the default
  // routes on them.
  Result<void> buildSubnets(Ethernet* e) {
    if (e->dhcp4_line != 0) subnet(e, {.Type = "dhcp4"}, e->dhcp4_line);
    if (e->dhcp6_line != 0) subnet(e, {.Type = "dhcp6"}, e->dhcp6_line);
    for (const auto& [text, line] : e->addresses) {
      const std::size_t slash = text.find('/');
      Subnet s;
      s.Address = text.substr(0, slash);
      if (slash != std::string::npos) s.Netmask = text.substr(slash + 1);
      s.Type = s.Address.find(':') != std::string::npos ? "static6" : "static";
      subnet(e, std::move(s), line);
    }
    if (!e->gateway4.empty()) {
      gateway(e, false, e->gateway4, e->gateway4_line, e->path + ".gateway4");
    }
    if (!e->gateway6.empty()) {
      gateway(e, true, e->gateway6, e->gateway6_line, e->path + ".gateway6");
    }
    for (const Node* r : e->routes) TRY(route(*r, e));
    return {};
  }

  Result<void> match(const Node& value, Ethernet* e) {
    if (!TRY(mapping(value))) return {};
    return eachKey(value, e->path + ".match", kMatchKeys,
                   [&](const Node& k, const Node& v) -> Result<bool> {
      if (k.value() == "macaddress") {
        TRY(ok(yaml::DecodeText(&v, &e->mac)));
        e->lines.mac = k.line();
      } else if (k.value() == "name") {
        TRY(ok(yaml::DecodeText(&v, &e->match_name)));
        e->lines.match_name = k.line();
      } else if (k.value() == "driver") {
        TRY(ok(yaml::DecodeText(&v, &e->driver)));
        e->driver_line = k.line();
      } else {
        return false;
      }
      return true;
    });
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
        TRY(eachKey(*options, path, kAddressKeys,
                    [&](const Node& o, const Node&) -> Result<bool> {
          if (!among(o.value(), kAddressKeys)) return false;
          note(o.line(), path + ": " + shown(o.value()) + " of " + shown(text) + " is not applied");
          return true;
        }));
      }
      return {};
    })));
    return {};
  }

  Result<void> nameservers(const Node& value, Ethernet* e) {
    if (!TRY(mapping(value))) return {};
    return eachKey(value, e->path + ".nameservers", kNameserverKeys,
                   [&](const Node& k, const Node& v) -> Result<bool> {
      if (k.value() == "addresses") {
        TRY(ok(yaml::DecodeTextList(&v, &e->nameservers.Address)));
      } else if (k.value() == "search") {
        TRY(ok(yaml::DecodeTextList(&v, &e->nameservers.Search)));
      } else {
        return false;
      }
      return true;
    });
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
    TRY(eachKey(item, where, kRouteKeys, [&](const Node& k, const Node& v) -> Result<bool> {
      if (k.value() == "to") {
        TRY(ok(yaml::DecodeText(&v, &to)));
      } else if (k.value() == "via") {
        TRY(ok(yaml::DecodeText(&v, &via)));
      } else if (among(k.value(), kRouteKeys)) {
        other.push_back(&k);
      } else {
        return false;
      }
      return true;
    }));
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

  // What the ethernets say of each other: two that write one file (the
  // last one's content stays), two that rename to one name (the later
  // rename is not applied), a rename to a name another matches by, and a
  // glob that matches lo (a pass leaves lo out of it).
  void review(NetworkConfig& out) {
    std::unordered_map<std::string, int> macs, names, renames;
    for (std::size_t i = 0; i < out.Config.size() && i < reading_->lines.size(); ++i) {
      NetworkEntry& e = out.Config[i];
      const EntryLines& l = reading_->lines[i];
      if (e.Type != "physical") continue;
      if (!e.MACAddress.empty()) {
        const std::string key = platform::ToLower(e.MACAddress);
        if (auto [it, fresh] = macs.try_emplace(key, l.mac); !fresh) {
          note(l.mac, "macaddress " + platform::Quote(e.MACAddress) +
                          " is also the MAC address of the entry at line " +
                          std::to_string(it->second) +
                          "; both write the same unit files and the last wins");
        }
      } else {
        const std::string key = e.MatchName + "%" + e.MatchDriver;
        if (auto [it, fresh] = names.try_emplace(key, l.match_name); !fresh) {
          note(l.match_name, "name " + platform::Quote(e.MatchName) +
                                 " is also matched by the entry at line " +
                                 std::to_string(it->second) +
                                 "; both write the same unit file and the last wins");
        }
        if (!e.MatchName.empty() && isInterfaceGlob(e.MatchName) &&
            globMatches(e.MatchName, "lo")) {
          note(l.match_name, "match.name " + platform::Quote(e.MatchName) +
                                 " matches lo too, which a pass leaves out of it");
        }
      }
      if (!e.Name.empty()) {
        if (auto [it, fresh] = renames.try_emplace(e.Name, l.name); !fresh) {
          note(l.name, "set-name " + platform::Quote(e.Name) +
                           " is not applied; the entry at line " + std::to_string(it->second) +
                           " renames an interface to it already");
          e.Name.clear();
        }
      }
    }
    for (std::size_t i = 0; i < out.Config.size() && i < reading_->lines.size(); ++i) {
      const NetworkEntry& e = out.Config[i];
      if (e.Type != "physical" || e.Name.empty()) continue;
      if (auto it = names.find(e.Name + "%"); it != names.end()) {
        note(reading_->lines[i].name,
             "set-name " + platform::Quote(e.Name) + " is also the name the entry at line " +
                 std::to_string(it->second) +
                 " matches; the renamed interface takes this entry's configuration, "
                 "matched by its macaddress, not that one's");
      }
    }
  }

  NetworkReading* reading_;
};

}  // namespace

Result<void> readVersion2(const yaml::Node& doc, NetworkConfig* out, NetworkReading* reading) {
  return Reader(reading).document(doc, out);
}

}  // namespace bootwright::cloudinit
