// SPDX-License-Identifier: Apache-2.0
#include "internal/cloudinit/network.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "internal/cloudinit/network_read_internal.h"
#include "internal/platform/testing.h"

namespace bootwright::cloudinit {
namespace {

namespace fs = std::filesystem;

constexpr char kVersion1[] =
    "version: 1\n"
    "config:\n"
    "  - type: physical\n"
    "    name: eth0\n"
    "    mac_address: 52:54:00:AB:cd:ef\n"
    "    subnets:\n"
    "      - type: static\n"
    "        address: 192.168.1.10\n"
    "        netmask: 24\n"
    "        gateway: 192.168.1.1\n"
    "      - type: dhcp6\n"
    "  - type: nameserver\n"
    "    address: [192.168.1.1, \"2001:db8::1\"]\n"
    "    search: [example.com]\n"
    "  - type: bond\n"
    "    name: bond0\n"
    "    bond_interfaces: [eth0]\n"
    "  - type: Physical\n"
    "    mac_address: 52:54:00:00:00:01\n";

// The records expected of kVersion1, in the order of its entries; PhysicalNameserversAndIsStatic
// reaches them by index. The plain number 24 becomes the text "24", the MAC address keeps its
// mixed case, the bond entry keeps type and name but not bond_interfaces, and Physical keeps its
// capital. A change to kVersion1 needs its match here.
NetworkConfig Version1() {
  return NetworkConfig{
      .Version = 1,
      .Config = {
          {.Type = "physical",
           .Name = "eth0",
           .MACAddress = "52:54:00:AB:cd:ef",
           .Subnets = {{.Type = "static",
                        .Address = "192.168.1.10",
                        .Netmask = "24",
                        .Gateway = "192.168.1.1"},
                       {.Type = "dhcp6"}}},
          {.Type = "nameserver",
           .Address = {"192.168.1.1", "2001:db8::1"},
           .Search = {"example.com"}},
          {.Type = "bond", .Name = "bond0"},
          {.Type = "Physical", .MACAddress = "52:54:00:00:00:01"},
      }};
}

// Compares whole NetworkConfig values, so a field filled by mistake fails a row just as one left
// empty does. The calls pass no list for notes, which holds the second argument of
// ParseNetworkConfig to being optional.
TEST(ParseNetworkConfigTest, Records) {
  struct Case {
    const char* name;
    std::string text;
    NetworkConfig want;
  };
  // Texts without content are no error: they give a default NetworkConfig. A null entry or subnet
  // still counts as an item, so "config:" with "-" and "subnets: [~]" gives two entries, the
  // second with one default subnet. The version takes a sign and a hexadecimal form, so -0x10 is
  // -16. A "#cloud-config" line is a plain YAML comment and needs no removal before the parse.
  const Case kCases[] = {
      {"zero bytes", "", {}},
      {"white space", " \n\n", {}},
      {"comments only", "# generated\n# nothing else\n", {}},
      {"version 1", kVersion1, Version1()},
      {"wrapped under network: read as the document it wraps",
       "network:\n  version: 1\n  config:\n    - {type: physical, mac_address: a}\n",
       {.Version = 1, .Config = {{.Type = "physical", .MACAddress = "a"}}}},
      {"version 2: an ethernet matched by its id",
       "version: 2\nethernets:\n  eth0:\n    dhcp4: true\n",
       {.Version = 2,
        .Config = {{.Type = "physical", .MatchName = "eth0", .Subnets = {{.Type = "dhcp4"}}}}}},
      {"any version", "version: -0x10\n", {.Version = -16}},
      {"null entry and subnet", "config:\n  -\n  - subnets: [~]\n",
       {.Config = {{}, {.Subnets = {{}}}}}},
      {"no header stripping", "#cloud-config\nversion: 1\n", {.Version = 1}},
  };
  // The name in SCOPED_TRACE tells which row a failure belongs to. ASSERT_TRUE must stand before
  // *got is read; when it fails it ends the whole test, so the rows after it do not run, while a
  // failing EXPECT_EQ lets the loop go on.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto got = ParseNetworkConfig(c.text);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

// A version 2 ethernet matched by MAC address reads into exactly the records
// of its version 1 equal: the same physical entry, subnets and nameserver
// entry, so the same unit files, resolved.conf and change detection.
TEST(ParseNetworkConfigTest, Version2BesideItsVersion1Equal) {
  // The version 1 text serves as the expected value: both texts go through the same parser and
  // their records are compared. A row therefore shows only that the two agree; what version 1
  // itself reads into is pinned by the tests with written-out records.
  struct Case {
    const char* name;
    const char* v1;
    const char* v2;
  };
  static const Case kCases[] = {
      {"static address, default route, name servers",
       R"(version: 1
config:
  - type: physical
    name: lan0
    mac_address: "52:54:00:12:34:56"
    subnets:
      - type: static
        address: 192.0.2.10
        netmask: "24"
        gateway: 192.0.2.1
  - type: nameserver
    address: [192.0.2.53]
    search: [example.test]
)",
       R"(version: 2
ethernets:
  lan:
    match: {macaddress: "52:54:00:12:34:56"}
    set-name: lan0
    addresses: [192.0.2.10/24]
    routes: [{to: default, via: 192.0.2.1}]
    nameservers: {addresses: [192.0.2.53], search: [example.test]}
)"},
      {"DHCP of both families, no name",
       R"(version: 1
config:
  - type: physical
    mac_address: "52:54:00:12:34:56"
    subnets: [{type: dhcp4}, {type: dhcp6}]
)",
       R"(version: 2
ethernets:
  any-id:
    match: {macaddress: "52:54:00:12:34:56"}
    dhcp4: true
    dhcp6: yes
)"},
      {"gateway4 and gateway6 on the first static address of their family",
       R"(version: 1
config:
  - type: physical
    name: wan0
    mac_address: "52:54:00:AB:CD:EF"
    subnets:
      - {type: dhcp6}
      - {type: static, address: 203.0.113.7, netmask: "28", gateway: 203.0.113.1}
      - {type: static6, address: "2001:db8::7", netmask: "64", gateway: "2001:db8::1"}
      - {type: static, address: 203.0.113.8, netmask: "28"}
      - {type: static6, address: "fd00::7"}
)",
       R"(version: 2
ethernets:
  wan:
    match:
      macaddress: "52:54:00:AB:CD:EF"
    set-name: wan0
    dhcp4: false
    dhcp6: true
    addresses: [203.0.113.7/28, "2001:db8::7/64", 203.0.113.8/28, "fd00::7"]
    gateway4: 203.0.113.1
    gateway6: "2001:db8::1"
)"},
      {"default routes written out, one per family",
       R"(version: 1
config:
  - type: physical
    mac_address: "52:54:00:12:34:56"
    subnets:
      - {type: static6, address: "2001:db8::7", netmask: "64", gateway: "2001:db8::1"}
      - {type: static, address: 192.0.2.10, netmask: "24", gateway: 192.0.2.1}
)",
       R"(version: 2
ethernets:
  lan:
    match: {macaddress: "52:54:00:12:34:56"}
    addresses: ["2001:db8::7/64", 192.0.2.10/24]
    routes:
      - {to: "::/0", via: "2001:db8::1"}
      - {to: 0.0.0.0/0, via: 192.0.2.1}
)"},
      {"two interfaces, each with its name servers",
       R"(version: 1
config:
  - type: physical
    name: a0
    mac_address: "52:54:00:00:00:01"
    subnets: [{type: dhcp4}]
  - type: nameserver
    address: [192.0.2.53]
  - type: physical
    mac_address: "52:54:00:00:00:02"
  - type: nameserver
    search: [b.example]
)",
       R"(version: 2
ethernets:
  a:
    match: {macaddress: "52:54:00:00:00:01"}
    set-name: a0
    dhcp4: on
    nameservers: {addresses: [192.0.2.53]}
  b:
    match: {macaddress: "52:54:00:00:00:02"}
    nameservers: {search: [b.example]}
)"},
      {"wrapped under network, as in a netplan file",
       R"(version: 1
config:
  - type: physical
    mac_address: "52:54:00:12:34:56"
    subnets: [{type: dhcp4}]
)",
       R"(network:
  version: 2
  renderer: networkd
  ethernets:
    lan:
      match: {macaddress: "52:54:00:12:34:56"}
      dhcp4: true
)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto v1 = ParseNetworkConfig(c.v1);
    ASSERT_TRUE(v1.has_value()) << v1.error().message();
    // Notes are collected for the version 2 text alone; a note here would mean that some key of
    // the row was not carried over into the records.
    std::vector<NetworkNote> notes;
    auto v2 = ParseNetworkConfig(c.v2, &notes);
    ASSERT_TRUE(v2.has_value()) << v2.error().message();
    EXPECT_EQ(v1->Version, 1);
    EXPECT_EQ(v2->Version, 2);
    // Only the entries are compared, because the whole values differ in Version: a version 2
    // document keeps its 2 even though its entries have the form of version 1.
    EXPECT_EQ(v2->Config, v1->Config);
    // The streamed part runs only when the check fails, that is when notes holds at least one
    // element, so notes[0] is not reached on an empty vector.
    EXPECT_TRUE(notes.empty()) << notes[0].message;
  }
}

// The notes, as the pass logs them: "LINE: MESSAGE".
std::vector<std::string> Notes(const std::vector<NetworkNote>& notes) {
  std::vector<std::string> out;
  for (const NetworkNote& n : notes) out.push_back(std::to_string(n.line) + ": " + n.message);
  return out;
}

// Covers what version 2 reads beyond its version 1 equal: matching by name and driver, and the
// notes for what is left out. A key that cannot be applied costs a note and leaves the rest of the
// interface in force; an interface with nothing usable to match by is left out as a whole.
TEST(ParseNetworkConfigTest, Version2ByNameAndWhatIsNotApplied) {
  // The rows share version 2, so want holds the entries alone and the loop checks the version once
  // for them. An empty notes list is a statement too: that document must be applied without
  // remark.
  struct Case {
    const char* name;
    const char* text;
    std::vector<NetworkEntry> want;
    std::vector<std::string> notes;
  };
  const Case kCases[] = {
      {"by id and by match.name, a glob kept as written",
       "version: 2\nethernets:\n  ens4:\n    addresses: [198.51.100.4/24]\n"
       "  all-en:\n    match: {name: \"en*\"}\n    dhcp4: true\n  empty:\n",
       {{.Type = "physical",
         .MatchName = "ens4",
         .Subnets = {{.Type = "static", .Address = "198.51.100.4", .Netmask = "24"}}},
        {.Type = "physical", .MatchName = "en*", .Subnets = {{.Type = "dhcp4"}}},
        {.Type = "physical", .MatchName = "empty"}},
       {}},
      {"other kinds of device, renderers, keys not applied",
       R"(version: 2
renderer: NetworkManager
bonds:
  bond0: {interfaces: [eth0]}
bridges: {}
vlans: {}
wifis: {}
tunnels: {}
ethernets:
  renderer: networkd
  eth0:
    renderer: NetworkManager
    mtu: 9000
    optional: true
    dhcp4: true
)",
       {{.Type = "physical",
         .MatchName = "eth0",
         .Subnets = {{.Type = "dhcp4"}},
         .MTU = "9000",
         .Optional = true}},
       {"2: renderer NetworkManager is not applied; a pass writes systemd-networkd files",
        "3: bonds is not applied; a pass configures ethernets only",
        "5: bridges is not applied; a pass configures ethernets only",
        "6: vlans is not applied; a pass configures ethernets only",
        "7: wifis is not applied; a pass configures ethernets only",
        "8: tunnels is not applied; a pass configures ethernets only",
        "12: ethernets.eth0.renderer NetworkManager is not applied; a pass writes "
        "systemd-networkd files"}},
      {"routes: default ones as gateways, one per family; the rest reported",
       R"(version: 2
ethernets:
  lan:
    match: {macaddress: "52:54:00:12:34:56"}
    addresses: [192.0.2.10/24]
    gateway4: 192.0.2.1
    gateway6: "fe80::1"
    routes:
      - to: 10.0.0.0/8
        via: 192.0.2.254
      - {to: default, via: 192.0.2.2}
      - {to: "::/0", via: "fe80::1", on-link: true}
      - {via: 192.0.2.3}
      - {to: default}
)",
       {{.Type = "physical",
         .MACAddress = "52:54:00:12:34:56",
         .Subnets = {{.Type = "static",
                      .Address = "192.0.2.10",
                      .Netmask = "24",
                      .Gateway = "192.0.2.1"}}}},
       {"7: ethernets.lan.gateway6 is not applied; a pass gives the default route with a "
        "static IPv6 address, and the interface has none",
        "9: ethernets.lan.routes: the route to 10.0.0.0/8 is not applied; a pass applies "
        "default routes only",
        "11: ethernets.lan.routes: the default route via 192.0.2.2 is not applied; the "
        "interface has an IPv4 default route already",
        "12: ethernets.lan.routes: the default route via fe80::1: on-link is not applied",
        "12: ethernets.lan.routes: the default route via fe80::1 is not applied; a pass gives "
        "the default route with a static IPv6 address, and the interface has none",
        "13: ethernets.lan.routes: a route without to is not applied",
        "14: ethernets.lan.routes: the default route without via is not applied"}},
      {"matching: by MAC address before name and driver; never by nothing",
       R"(version: 2
ethernets:
  a:
    match: {macaddress: "52:54:00:00:00:0a", name: eth0, driver: virtio_net}
  b:
    match: {driver: ixgbe, name: "en*"}
  c:
    match: {}
  d:
    match: {macaddress: ""}
  "":
    dhcp4: true
  e f:
    dhcp4: true
  g:
    match: {name: "!eth0"}
  h:
    match: {name: eth1}
    set-name: lan1
)",
       {{.Type = "physical", .MACAddress = "52:54:00:00:00:0a"},
        {.Type = "physical", .MatchName = "en*", .MatchDriver = "ixgbe"},
        {.Type = "physical", .MatchName = "eth1"}},
       {"4: ethernets.a.match.name is not applied; the interface is matched by its "
        "macaddress alone",
        "4: ethernets.a.match.driver is not applied; the interface is matched by its "
        "macaddress alone",
        "7: ethernets.c is not applied: its match has neither macaddress nor name",
        "9: ethernets.d is not applied: its match has neither macaddress nor name",
        "11: ethernets.\"\" is not applied: its name is empty",
        "13: ethernets.e f is not applied: the name \"e f\" holds white space or begins with "
        "\"!\", which systemd-networkd reads as several names or as every other interface",
        "15: ethernets.g is not applied: the name \"!eth0\" holds white space or begins with "
        "\"!\", which systemd-networkd reads as several names or as every other interface",
        "19: ethernets.h.set-name is not applied; a pass renames only an interface matched "
        "by macaddress"}},
      {"addresses with options; unknown keys at every level",
       R"(version: 2
etherents: {}
ethernets:
  lan:
    match: {macadress: "52:54:00:12:34:56", name: lan}
    addresses:
      - 192.0.2.10/24:
          label: lan:1
          lifetime: 0
    dhcp-4: true
    nameservers: {adresses: [192.0.2.53]}
    routes:
      - {to: default, via: 192.0.2.1, metrik: 5}
)",
       {{.Type = "physical",
         .MatchName = "lan",
         .Subnets = {{.Type = "static",
                      .Address = "192.0.2.10",
                      .Netmask = "24",
                      .Gateway = "192.0.2.1"}}}},
       {"2: unknown key etherents is not applied",
        "5: unknown key macadress in ethernets.lan.match is not applied",
        "8: ethernets.lan.addresses: label of 192.0.2.10/24 is not applied",
        "9: ethernets.lan.addresses: lifetime of 192.0.2.10/24 is not applied",
        "10: unknown key dhcp-4 in ethernets.lan is not applied",
        "11: unknown key adresses in ethernets.lan.nameservers is not applied",
        "13: unknown key metrik in ethernets.lan.routes is not applied"}},
      {"keys that are not text",
       "version: 2\n? [a]\n: 1\nethernets:\n  eth0:\n    ? {b: 1}\n    : 2\n"
       "    match: {? [c] : 3, name: eth1}\n",
       {{.Type = "physical", .MatchName = "eth1"}},
       {"2: a key that is not text is not applied",
        "6: ethernets.eth0: a key that is not text is not applied",
        "8: ethernets.eth0.match: a key that is not text is not applied"}},
      {"texts that do not print are quoted",
       "version: 2\nethernets:\n  \"e\\x1b[2J\":\n    wakeonlan: 1\n    \"\\tx\": 1\n",
       {},
       {"3: ethernets.\"e\\x1b[2J\" is not applied: the name \"e\\x1b[2J\" is not one "
        "systemd-networkd matches (1 to 15 bytes of printable ASCII other than space, \":\", "
        "\"/\" and \"%\", not \".\" or \"..\", not digits only)",
        "4: ethernets.\"e\\x1b[2J\".wakeonlan is not applied",
        "5: unknown key \"\\tx\" in ethernets.\"e\\x1b[2J\" is not applied"}},
  };
  // Notes are passed to each parse through a fresh vector, so what a row sees comes from its own
  // text. Both results are checked: the records that go on to be used and the remarks on what does
  // not.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<NetworkNote> notes;
    auto got = ParseNetworkConfig(c.text, &notes);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->Version, 2);
    EXPECT_EQ(got->Config, c.want);
    // The lists must be equal in full, so an additional note fails the row as surely as an absent
    // one. Rewording a note means changing the text expected here.
    EXPECT_EQ(Notes(notes), c.notes);
  }
}

// Documents of other versions and wrappers: read, with a note, or read as
// a pass always did.
TEST(ParseNetworkConfigTest, VersionsAndWrappers) {
  // Here want is the whole NetworkConfig, unlike in the version 2 table, because the version that
  // a document ends up with is part of what the rows are about.
  struct Case {
    const char* name;
    const char* text;
    NetworkConfig want;
    std::vector<std::string> notes;
  };
  const Case kCases[] = {
      {"version 1: the entries of other types noted", kVersion1, Version1(),
       {"15: config entry of type bond is not applied; a pass configures physical and "
        "nameserver entries",
        "18: config entry of type Physical is not applied; a pass configures physical and "
        "nameserver entries"}},
      {"another version: its config list, as version 1",
       "# generated\nversion: 3\nconfig:\n  - {type: physical, mac_address: a}\n",
       {.Version = 3, .Config = {{.Type = "physical", .MACAddress = "a"}}},
       {"2: version 3: a pass reads version 1 (a config list) and version 2 (ethernets); "
        "this document is read as version 1"}},
      {"no version", "\nethernets:\n  eth0: {dhcp4: true}\n", {},
       {"2: no version: a pass reads version 1 (a config list) and version 2 (ethernets); "
        "this document is read as version 1"}},
      {"wrapped version 1 with keys beside the wrapper",
       "network:\n  version: 1\n  config:\n    - {type: physical, mac_address: a}\nother: 1\n",
       {.Version = 1, .Config = {{.Type = "physical", .MACAddress = "a"}}},
       {"5: other beside network is not read"}},
      {"wrapped, configuration disabled", "network:\n  config: disabled\n", {}, {}},
      {"an empty wrapper", "network:\n", {}, {}},
      {"network beside version: the top level is the document",
       "version: 1\nnetwork:\n  version: 2\n", {.Version = 1},
       {"2: network-config is wrapped in \"network:\", so a pass reads no interfaces; put "
        "version and config at the top level"}},
      {"network that wraps nothing: the top level, without a version", "network: [x]\n", {},
       {"1: no version: a pass reads version 1 (a config list) and version 2 (ethernets); "
        "this document is read as version 1"}},
      {"version 1 never gives a match_name",
       "version: 1\nconfig:\n  - {type: physical, mac_address: a, match_name: eth0}\n",
       {.Version = 1, .Config = {{.Type = "physical", .MACAddress = "a"}}},
       {"3: unknown key match_name in a physical entry is not applied"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<NetworkNote> notes;
    auto got = ParseNetworkConfig(c.text, &notes);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    // The whole value is compared, Version included, so a document read by the rules of version 1
    // must still report the number it was written with.
    EXPECT_EQ(*got, c.want);
    EXPECT_EQ(Notes(notes), c.notes);
  }
}

// A wrapped version 1 document gives the state file of the document it
// wraps, byte for byte.
TEST(ParseNetworkConfigTest, WrappedVersion1RecordsAsItself) {
  // The wrapped text is built from kVersion1 itself instead of being written out a second time, so
  // that the two cannot drift apart when kVersion1 changes.
  std::string wrapped = "network:\n";
  std::string_view text = kVersion1;
  // Takes one line per turn, newline included. For "version: 1" nl is 10, so 11 bytes are copied
  // and dropped. The loop relies on each line ending in a newline: without one find gives npos, nl
  // + 1 wraps to 0, nothing is dropped and the loop does not end.
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    // Two spaces before each line put the whole document one level under "network:" and leave the
    // indentation of its lines relative to each other unchanged, so its structure stays the same.
    wrapped += "  " + std::string(text.substr(0, nl + 1));
    text.remove_prefix(nl + 1);
  }
  auto plain = ParseNetworkConfig(kVersion1);
  auto inner = ParseNetworkConfig(wrapped);
  // Both results are checked at once, before either is dereferenced below.
  ASSERT_TRUE(plain.has_value() && inner.has_value());
  yaml::Document doc;
  // Compares the emitted texts and not just the structures, because the promise is about bytes: a
  // wrapper must leave no trace in what is written, neither in a key nor in the order or quoting.
  EXPECT_EQ(yaml::Emit(EncodeNetworkConfig(doc, *inner)).value(),
            yaml::Emit(EncodeNetworkConfig(doc, *plain)).value());
}

// A value of the wrong shape is an error for the whole document, where an unknown key gives only a
// note. No records come back, not even for interfaces that read well.
TEST(ParseNetworkConfigTest, Version2ValuesOfTheWrongShape) {
  struct Case {
    const char* name;
    const char* text;
    const char* message;
  };
  static const Case kCases[] = {
      {"ethernets as a list", "version: 2\nethernets: [eth0]\n",
       "parsing network-config: yaml: line 2: cannot decode a sequence into a mapping"},
      {"an ethernet as text", "version: 2\nethernets:\n  eth0: dhcp\n",
       "parsing network-config: yaml: line 3: cannot decode a scalar into a mapping"},
      {"one address instead of a list",
       "version: 2\nethernets:\n  eth0:\n    addresses: 192.0.2.10/24\n",
       "parsing network-config: yaml: line 4: cannot decode a scalar into a list"},
      {"dhcp4 not a boolean", "version: 2\nethernets:\n  eth0:\n    dhcp4: maybe\n",
       "parsing network-config: yaml: line 4: cannot decode \"maybe\" into a boolean"},
      {"a MAC address as a list",
       "version: 2\nethernets:\n  eth0:\n    match: {macaddress: [a]}\n",
       "parsing network-config: yaml: line 4: cannot decode a sequence into text"},
      {"a route as text", "version: 2\nethernets:\n  eth0:\n    routes: [default]\n",
       "parsing network-config: yaml: line 4: cannot decode a scalar into a mapping"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto got = ParseNetworkConfig(c.text);
    // error() may be read only when there is no value, so this has to stop the test before the
    // message is compared.
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.message);
  }
}

// The same rule of shapes for version 1 and for the top of the document. The rows under "config:"
// have no version, which shows that the shape is checked without one as well.
TEST(ParseNetworkConfigTest, Errors) {
  struct Case {
    const char* name;
    const char* text;
    const char* message;
  };
  // Quoting decides the type: version: 1 is an integer, version: "1" is text and is refused, with
  // "quoted" in the message to tell the two apart. In the subnet row the outer brackets are the
  // list of subnets and the inner ones stand where a subnet's mapping belongs, so the message
  // speaks of a mapping and not of a list.
  static const Case kCases[] = {
      {"quoted version", "version: \"1\"\n",
       "parsing network-config: yaml: line 1: cannot decode the quoted \"1\" "
       "into an integer"},
      {"word as version", "version: one\n",
       "parsing network-config: yaml: line 1: cannot decode \"one\" into an "
       "integer"},
      {"a nameserver address as a mapping",
       "config:\n  - type: nameserver\n    address: {a: 1}\n",
       "parsing network-config: yaml: line 3: cannot decode a mapping into a "
       "list"},
      {"config as a mapping", "config:\n  type: physical\n",
       "parsing network-config: yaml: line 2: cannot decode a mapping into a "
       "list"},
      {"entry as a scalar", "config: [physical]\n",
       "parsing network-config: yaml: line 1: cannot decode a scalar into a "
       "mapping"},
      {"list as a name", "config:\n  - type: physical\n    name: [a]\n",
       "parsing network-config: yaml: line 3: cannot decode a sequence into "
       "text"},
      {"subnet as a list", "config:\n  - subnets: [[static]]\n",
       "parsing network-config: yaml: line 2: cannot decode a sequence into a "
       "mapping"},
      {"a list at the top", "- version: 1\n",
       "parsing network-config: yaml: line 1: cannot decode a sequence into a "
       "mapping"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto got = ParseNetworkConfig(c.text);
    ASSERT_FALSE(got.has_value());
    // The message is compared whole, from the "parsing network-config: " prefix to the line and
    // the kind of value.
    EXPECT_EQ(got.error().message(), c.message);
  }
}

// Version 1 as real seeds write it: entries without a MAC address matched
// by name, CIDR addresses, one name server as a text, keys beside config.
TEST(ParseNetworkConfigTest, Version1AsSeedsWriteIt) {
  // The version is 1 throughout the table, so want holds the entries alone, and the loop does not
  // look at Version.
  struct Case {
    const char* name;
    const char* text;
    std::vector<NetworkEntry> want;
    std::vector<std::string> notes;
  };
  const Case kCases[] = {
      {"no mac_address: matched by name",
       "version: 1\nconfig:\n  - type: physical\n    name: ens3\n    subnets:\n"
       "      - {type: static, address: 192.168.1.24/24, gateway: 192.168.1.1}\n"
       "  - {type: physical, name: ens4, subnets: [{type: dhcp}]}\n",
       {{.Type = "physical",
         .Name = "ens3",
         .MatchName = "ens3",
         .Subnets = {{.Type = "static",
                      .Address = "192.168.1.24",
                      .Netmask = "24",
                      .Gateway = "192.168.1.1"}}},
        {.Type = "physical", .Name = "ens4", .MatchName = "ens4", .Subnets = {{.Type = "dhcp"}}}},
       {}},
      {"a MAC address: as it was always read, CIDR prefix moved",
       "version: 1\nconfig:\n  - type: physical\n    name: eth0\n    mac_address: "
       "52:54:00:12:34:56\n    subnets:\n      - {type: static6, address: fd00::5/64}\n",
       {{.Type = "physical",
         .Name = "eth0",
         .MACAddress = "52:54:00:12:34:56",
         .Subnets = {{.Type = "static6", .Address = "fd00::5", .Netmask = "64"}}}},
       {}},
      {"a prefix and a netmask stay, for the unit file to refuse",
       "version: 1\nconfig:\n  - {type: physical, name: eth0, subnets: "
       "[{type: static, address: 10.0.0.5/24, netmask: 255.255.255.0}]}\n",
       {{.Type = "physical",
         .Name = "eth0",
         .MatchName = "eth0",
         .Subnets = {{.Type = "static", .Address = "10.0.0.5/24", .Netmask = "255.255.255.0"}}}},
       {}},
      {"neither MAC nor valid name: noted and left out",
       "version: 1\nconfig:\n  - type: physical\n  - {type: physical, name: \"eth0:1\"}\n"
       "  - {type: physical, name: \"a b\"}\n  - {type: physical, name: \"12345\"}\n",
       {},
       {"3: physical entry is not applied: it has neither mac_address nor name",
        "4: physical entry eth0:1 is not applied: it has no mac_address, and its name "
        "\"eth0:1\" is not an interface name (1 to 15 bytes of printable ASCII other than "
        "space, \":\", \"/\" and \"%\", not \".\" or \"..\", not digits only)",
        "5: physical entry a b is not applied: it has no mac_address, and its name \"a b\" "
        "holds white space or begins with \"!\", which systemd-networkd reads as several "
        "names or as every other interface",
        "6: physical entry 12345 is not applied: it has no mac_address, and its name "
        "\"12345\" is not an interface name (1 to 15 bytes of printable ASCII other than "
        "space, \":\", \"/\" and \"%\", not \".\" or \"..\", not digits only)"}},
      {"one name server address as a text",
       "version: 1\nconfig:\n  - {type: nameserver, address: 10.0.0.1, search: lan}\n",
       {{.Type = "nameserver", .Address = {"10.0.0.1"}, .Search = {"lan"}}},
       {}},
      {"keys beside config, unknown keys in entries and subnets",
       "network:\n  version: 1\n  config:\n    - type: physical\n      mac_address: a\n"
       "      nmae: eth0\n      subnets:\n        - {type: dhcp, dns_nameservers: [x], "
       "foo: 1}\n    - {type: nameserver, adress: [x]}\n    - {type: route, destination: x}\n"
       "  name: eth1\n  subnets:\n    - type: dhcp\n  foo: 1\n",
       {{.Type = "physical", .MACAddress = "a", .Subnets = {{.Type = "dhcp"}}},
        {.Type = "nameserver"},
        {.Type = "route"}},
       {"6: unknown key nmae in a physical entry is not applied",
        "8: subnet key dns_nameservers is not applied; give name servers in a nameserver entry",
        "8: unknown key foo in a subnet is not applied",
        "9: unknown key adress in a nameserver entry is not applied",
        "10: config entry of type route is not applied; a pass configures physical and "
        "nameserver entries",
        "11: name beside config is not applied; an entry's keys go in an item of config, "
        "indented under its \"- type:\"",
        "12: subnets beside config is not applied; an entry's keys go in an item of config, "
        "indented under its \"- type:\"",
        "14: unknown key foo in the document is not applied"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<NetworkNote> notes;
    auto got = ParseNetworkConfig(c.text, &notes);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    // An entry that is left out must be absent here, not present with empty fields: the row of
    // unusable names expects no entries at all.
    EXPECT_EQ(got->Config, c.want);
    EXPECT_EQ(Notes(notes), c.notes);
  }
}

// The review of the version 2 reading: one row per fault, each with what
// a pass now makes of it.
TEST(ParseNetworkConfigTest, Version2ReviewItems) {
  // Like the other tables of version 2, but a row gives only the interfaces; the loop adds the two
  // lines above them.
  struct Case {
    const char* name;
    const char* ethernets;  // under "ethernets:", from its second line
    std::vector<NetworkEntry> want;
    std::vector<std::string> notes;
  };
  // The end of the note on a name that networkd does not match. It begins with a space because it
  // is joined directly to the closing quote of the name. It fits names such as "12345", which has
  // digits only, and "abcdefghijklmnop", whose 16 letters are one more than allowed.
  const std::string kRules =
      " is not one systemd-networkd matches (1 to 15 bytes of printable ASCII other than "
      "space, \":\", \"/\" and \"%\", not \".\" or \"..\", not digits only)";
  // The end of the note on a macaddress of the wrong form. Either separator will do, but not a
  // mixture: 52-54-00-00-00-03 is taken and 52:54-00:00:00:04 is not. Two addresses in one text
  // are refused as well.
  const std::string kNotSix =
      " is not six hex pairs separated by \":\" (or all by \"-\"), such as 52:54:00:12:34:56";
  const Case kCases[] = {
      {"1: a glob matching lo is noted (the backend leaves lo out)",
       "  all: {match: {name: \"*\"}}\n  bw0: {dhcp4: true}\n",
       {{.Type = "physical", .MatchName = "*"},
        {.Type = "physical", .MatchName = "bw0", .Subnets = {{.Type = "dhcp4"}}}},
       {"3: match.name \"*\" matches lo too, which a pass leaves out of it"}},
      {"2: names networkd rejects",
       "  a: {match: {name: \"eth0:1\"}}\n  b: {match: {name: \"en%d\"}}\n"
       "  c: {match: {name: \"..\"}}\n  d: {match: {name: \"äth0\"}}\n"
       "  e: {match: {name: \"12345\"}}\n  f: {match: {name: \"abcdefghijklmnop\"}}\n",
       {},
       {"3: ethernets.a is not applied: the name \"eth0:1\"" + kRules,
        "4: ethernets.b is not applied: the name \"en%d\"" + kRules,
        "5: ethernets.c is not applied: the name \"..\"" + kRules,
        "6: ethernets.d is not applied: the name \"äth0\"" + kRules,
        "7: ethernets.e is not applied: the name \"12345\"" + kRules,
        "8: ethernets.f is not applied: the name \"abcdefghijklmnop\"" + kRules}},
      {"3: a MAC address holding white space; the hyphen form in one form",
       "  a: {match: {macaddress: \"52:54:00:00:00:01 52:54:00:00:00:02\"}, set-name: x}\n"
       "  b: {match: {macaddress: \"52-54-00-00-00-03\"}}\n"
       "  c: {match: {macaddress: \"52:54:00:00:00:03\"}}\n"
       "  d: {match: {macaddress: \"52:54-00:00:00:04\"}}\n",
       {{.Type = "physical", .MACAddress = "52:54:00:00:00:03"},
        {.Type = "physical", .MACAddress = "52:54:00:00:00:03"}},
       {"3: ethernets.a is not applied: its macaddress \"52:54:00:00:00:01 52:54:00:00:00:02\"" +
            kNotSix,
        "5: macaddress \"52:54:00:00:00:03\" is also the MAC address of the entry at line 4; "
        "both write the same unit files and the last wins",
        "6: ethernets.d is not applied: its macaddress \"52:54-00:00:00:04\"" + kNotSix}},
      {"4: set-name collisions",
       "  a: {match: {macaddress: \"52:54:00:00:00:01\"}, set-name: lan0}\n"
       "  b: {match: {macaddress: \"52:54:00:00:00:02\"}, set-name: lan0}\n"
       "  c: {match: {macaddress: \"52:54:00:00:00:03\"}, set-name: wan0}\n"
       "  wan0: {dhcp4: true}\n"
       "  d: {match: {macaddress: \"52:54:00:00:00:04\"}, set-name: \"lan 1\"}\n"
       "  e: {match: {macaddress: \"52:54:00:00:00:05\"}, set-name: bad/name}\n",
       {{.Type = "physical", .Name = "lan0", .MACAddress = "52:54:00:00:00:01"},
        {.Type = "physical", .MACAddress = "52:54:00:00:00:02"},
        {.Type = "physical", .Name = "wan0", .MACAddress = "52:54:00:00:00:03"},
        {.Type = "physical", .MatchName = "wan0", .Subnets = {{.Type = "dhcp4"}}},
        {.Type = "physical", .MACAddress = "52:54:00:00:00:04"},
        {.Type = "physical", .MACAddress = "52:54:00:00:00:05"}},
       {"4: set-name \"lan0\" is not applied; the entry at line 3 renames an interface to it "
        "already",
        "5: set-name \"wan0\" is also the name the entry at line 6 matches; the renamed "
        "interface takes this entry's configuration, matched by its macaddress, not that one's",
        "7: ethernets.d.set-name \"lan 1\" is not applied; udevd gives no interface that name "
        "(1 to 15 bytes of printable ASCII other than space, \":\", \"/\" and \"%\", not \".\" "
        "or \"..\", not digits only)",
        "8: ethernets.e.set-name \"bad/name\" is not applied; udevd gives no interface that "
        "name (1 to 15 bytes of printable ASCII other than space, \":\", \"/\" and \"%\", not "
        "\".\" or \"..\", not digits only)"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<NetworkNote> notes;
    auto got = ParseNetworkConfig("version: 2\nethernets:\n" + std::string(c.ethernets), &notes);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    // Interfaces with an unusable match are expected to be gone from the list, whereas one that
    // loses only its set-name is expected with an empty Name.
    EXPECT_EQ(got->Config, c.want);
    EXPECT_EQ(Notes(notes), c.notes);
  }
}

// What seeds add to an interface, in both versions where the version has
// the key; values a pass cannot write are noted.
TEST(ParseNetworkConfigTest, KeysSeedsAdd) {
  // One vector serves both parses of this test. The first fills it with four notes and the second
  // is expected to leave it empty, so ParseNetworkConfig must drop what an earlier call put there
  // and not append to it.
  std::vector<NetworkNote> notes;
  // The first interface gives values that can be applied, apart from use-ntp; the second gives
  // values that cannot, under a match by driver alone. A driver is enough to keep an interface in
  // the records, while an empty match is not.
  auto v2 = ParseNetworkConfig(R"(version: 2
ethernets:
  lan:
    match: {name: "en*", driver: virtio_net}
    dhcp4: true
    mtu: 9000
    accept-ra: false
    optional: true
    dhcp4-overrides: {route-metric: 200, use-dns: false, use-ntp: false}
    dhcp6-overrides: {route-metric: 300, use-dns: true}
    dhcp-identifier: mac
  wan:
    match: {driver: e1000}
    mtu: big
    dhcp-identifier: client-id
    dhcp4-overrides: {route-metric: -1}
)",
                               &notes);
  ASSERT_TRUE(v2.has_value()) << v2.error().message();
  // The overrides of each family go to fields of their own, 200 for DHCPv4 and 300 for DHCPv6.
  // Booleans such as accept-ra and use-dns become the texts "yes" and "no", so that an empty text
  // can still mean that the key was not given. The values refused for wan leave its fields empty.
  // The parentheses around the vector keep the commas in its braces from splitting the macro's
  // arguments.
  EXPECT_EQ(v2->Config, (std::vector<NetworkEntry>{
                            {.Type = "physical",
                             .MatchName = "en*",
                             .Subnets = {{.Type = "dhcp4"}},
                             .MTU = "9000",
                             .AcceptRA = "no",
                             .Optional = true,
                             .DHCP4RouteMetric = "200",
                             .DHCP4UseDNS = "no",
                             .DHCP6RouteMetric = "300",
                             .DHCP6UseDNS = "yes",
                             .DHCPIdentifier = "mac",
                             .MatchDriver = "virtio_net"},
                            {.Type = "physical", .MatchDriver = "e1000"}}));
  // Each note names the full path of its key, down to the one inside dhcp4-overrides, so the
  // reader finds it without counting. A metric of -1 is refused as "not a number": the sign is not
  // accepted, unlike in version.
  EXPECT_EQ(Notes(notes),
            (std::vector<std::string>{
                "9: ethernets.lan.dhcp4-overrides.use-ntp is not applied",
                "14: ethernets.wan.mtu big is not applied; it is not a number",
                "15: ethernets.wan.dhcp-identifier client-id is not applied; a pass takes mac or "
                "duid",
                "16: ethernets.wan.dhcp4-overrides.route-metric -1 is not applied; it is not a "
                "number"}));

  // The version 1 side of the same keys: mtu sits in the entry itself, and its plain number
  // becomes the text "1400". The entry has no MAC address, so its name fills MatchName too.
  auto v1 = ParseNetworkConfig(
      "version: 1\nconfig:\n  - {type: physical, name: ens3, mtu: 1400, subnets: "
      "[{type: ipv6_slaac}]}\n",
      &notes);
  ASSERT_TRUE(v1.has_value()) << v1.error().message();
  EXPECT_EQ(v1->Config, (std::vector<NetworkEntry>{{.Type = "physical",
                                                    .Name = "ens3",
                                                    .MatchName = "ens3",
                                                    .Subnets = {{.Type = "ipv6_slaac"}},
                                                    .MTU = "1400"}}));
  // Empty although the vector held the four notes of the first parse before this call.
  EXPECT_TRUE(notes.empty());
}

TEST(NetworkConfigTest, PhysicalNameserversAndIsStatic) {
  // Version1() gives indexes 0 to 3: physical, nameserver, bond and Physical. The two entries
  // added below become 4 and 5, a nameserver and then a physical one, so entries of both types
  // stand apart from each other in the list.
  NetworkConfig n = Version1();
  n.Config.push_back({.Type = "nameserver", .Address = {"9.9.9.9"}});
  n.Config.push_back({.Type = "physical", .Name = "eth1"});

  // Expected are entries 0 and 5, in the order of Config. Entry 3 is spelled Physical and does not
  // count, since the type is compared with its case.
  auto physical = n.Physical();
  // Stops the test when the size is wrong, as the lines below read both elements by index.
  ASSERT_EQ(physical.size(), 2u);
  EXPECT_EQ(physical[0], n.Config[0]);
  EXPECT_EQ(physical[1].Name, "eth1");
  auto nameservers = n.Nameservers();
  // These are entries 1 and 4: the one from Version1() and the one added above.
  ASSERT_EQ(nameservers.size(), 2u);
  EXPECT_EQ(nameservers[0], n.Config[1]);
  EXPECT_EQ(nameservers[1].Address, std::vector<std::string>{"9.9.9.9"});
  // A config without entries gives an empty list, so a caller can loop over it without a check of
  // its own.
  EXPECT_TRUE(NetworkConfig{}.Physical().empty());

  struct Case {
    const char* type;
    bool want;
  };
  // Only the two exact words count as static. "Static" fails on its case and "static4" shows that
  // a common beginning is not enough; an empty type is not static either.
  static const Case kCases[] = {
      {"static", true}, {"static6", true}, {"Static", false},
      {"dhcp", false},  {"static4", false}, {"", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(Subnet{.Type = c.type}.IsStatic(), c.want);
  }
}

TEST(NetworkConfigCodecTest, LeavesOutEmptyFieldsAndReadsBack) {
  // One Document is passed to each encoding in this test, here and in the loop below, so the
  // encodings must not disturb one another.
  yaml::Document doc;
  auto text = yaml::Emit(EncodeNetworkConfig(doc, Version1()));
  ASSERT_TRUE(text.has_value()) << text.error().message();
  // Pins the text itself: the order of the keys, the indentation and the quoting. Empty fields
  // leave no key behind, so the dhcp6 subnet is one line long. The netmask is quoted because a
  // plain 24 would read back as a number and not as text, while the first MAC address, with
  // letters in it, stays plain.
  EXPECT_EQ(*text,
            "version: 1\n"
            "config:\n"
            "-   type: physical\n"
            "    name: eth0\n"
            "    mac_address: 52:54:00:AB:cd:ef\n"
            "    subnets:\n"
            "    -   type: static\n"
            "        address: 192.168.1.10\n"
            "        netmask: \"24\"\n"
            "        gateway: 192.168.1.1\n"
            "    -   type: dhcp6\n"
            "-   type: nameserver\n"
            "    address:\n"
            "    - 192.168.1.1\n"
            "    - 2001:db8::1\n"
            "    search:\n"
            "    - example.com\n"
            "-   type: bond\n"
            "    name: bond0\n"
            "-   type: Physical\n"
            // All-digit groups would read as a base-60 number.
            "    mac_address: \"52:54:00:00:00:01\"\n");

  // Rows that could be lost on the way out and back. Default entries and subnets must come back as
  // items, not vanish from their lists. The texts "null", "", "1e3" and "on" would turn into other
  // types, and " spaced " would lose its spaces, if they were written without quotes. The last row
  // fills the fields that seeds add, so a new field of NetworkEntry should be given a value there
  // to be covered.
  const NetworkConfig kCases[] = {
      Version1(),
      {},
      {.Version = -3, .Config = {{}, {.Type = "physical", .Subnets = {{}}}}},
      {.Config = {{.Type = "nameserver",
                   .Address = {"null", "", "1e3"},
                   .Search = {"on", " spaced "}}}},
      {.Version = 2, .Config = {{.Type = "physical", .MatchName = "en*"}}},
      {.Version = 2,
       .Config = {{.Type = "physical",
                   .MTU = "9000",
                   .AcceptRA = "no",
                   .Optional = true,
                   .DHCP4RouteMetric = "1",
                   .DHCP4UseDNS = "yes",
                   .DHCP6RouteMetric = "2",
                   .DHCP6UseDNS = "no",
                   .DHCPIdentifier = "mac",
                   .MatchDriver = "e1000"}}},
  };
  // Encodes, emits, parses and decodes, and compares the result with the start. This finds a field
  // that only one of the two directions knows, which a look at the emitted text alone would not.
  for (const NetworkConfig& n : kCases) {
    auto t = yaml::Emit(EncodeNetworkConfig(doc, n));
    ASSERT_TRUE(t.has_value());
    // Puts the emitted text into the report of a failure below, since these rows have no names.
    SCOPED_TRACE(*t);
    auto parsed = yaml::Parse(*t);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    // Starts from the defaults, which is what makes leaving out empty fields harmless: a key that
    // is not in the text keeps its default and so equals the empty field it came from.
    NetworkConfig back;
    // Decoding must succeed before back is compared, or a half-filled value would be reported as a
    // difference in the data.
    ASSERT_TRUE(DecodeNetworkConfig(*parsed->root(), &back).has_value());
    EXPECT_EQ(back, n);
  }
}

// match_name stands after mac_address, and only when set: a version 1
// record's text does not change.
TEST(NetworkConfigCodecTest, MatchNameOnlyWhenSet) {
  yaml::Document doc;
  // Matched by name alone, so neither name nor mac_address is set.
  const NetworkConfig n{
      .Version = 2,
      .Config = {{.Type = "physical", .MatchName = "ens8", .Subnets = {{.Type = "dhcp4"}}}}};
  // With name and mac_address empty, match_name comes directly after type, and subnets follow it.
  // The version 1 text in the test above has no match_name key, which is the other half of the
  // rule.
  EXPECT_EQ(yaml::Emit(EncodeNetworkConfig(doc, n)).value(),
            "version: 2\n"
            "config:\n"
            "-   type: physical\n"
            "    match_name: ens8\n"
            "    subnets:\n"
            "    -   type: dhcp4\n");
}

// The keys seeds add stand after the first ones, each only when given.
TEST(NetworkConfigCodecTest, KeysSeedsAddOnlyWhenGiven) {
  yaml::Document doc;
  // Sets three of the added keys and leaves the rest at their defaults, among them the accept-ra,
  // DHCP and identifier fields.
  const NetworkConfig n{.Version = 2,
                        .Config = {{.Type = "physical",
                                    .MatchName = "en*",
                                    .MTU = "9000",
                                    .Optional = true,
                                    .MatchDriver = "e1000"}}};
  // The unset keys must not appear, not even with an empty value. The mtu is text and is quoted to
  // remain so, while optional is a real boolean and stays plain. match_driver comes last, although
  // it belongs to the match, because the earlier keys keep their places.
  EXPECT_EQ(yaml::Emit(EncodeNetworkConfig(doc, n)).value(),
            "version: 2\n"
            "config:\n"
            "-   type: physical\n"
            "    match_name: en*\n"
            "    mtu: \"9000\"\n"
            "    optional: true\n"
            "    match_driver: e1000\n");
}

using LoadNetworkConfigTest = testing::TempDirTest;

// Follows a file through reading and parsing. The two ways to fail differ in their messages: a
// read error names the path, and a parse error has the same text as from ParseNetworkConfig,
// without the path.
TEST_F(LoadNetworkConfigTest, ReadsParsesAndNamesThePath) {
  auto ok = LoadNetworkConfig(Write("network-config", kVersion1));
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ(*ok, Version1());

  // An empty file is a valid network-config without entries, not an error, just as empty text is
  // for the parser.
  auto empty = LoadNetworkConfig(Write("empty", ""));
  ASSERT_TRUE(empty.has_value()) << empty.error().message();
  EXPECT_EQ(*empty, NetworkConfig{});

  // A directory in its place cannot be read.
  std::string dir = Path("sub");
  // The directory must exist, so that the failure comes from reading it and not from a path that
  // leads nowhere.
  fs::create_directory(dir);
  auto unreadable = LoadNetworkConfig(dir);
  ASSERT_FALSE(unreadable.has_value());
  // Only the beginning is compared, up to the path and the colon; what follows is the reason for
  // the failed read, which this test leaves open.
  EXPECT_TRUE(unreadable.error().message().starts_with(
      "reading network-config " + dir + ": "))
      << unreadable.error().message();

  // The file can be read, so this failure comes from the parse step.
  auto bad = LoadNetworkConfig(Write("bad", "version: x\n"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(),
            "parsing network-config: yaml: line 1: cannot decode \"x\" into "
            "an integer");
}

}  // namespace
}  // namespace bootwright::cloudinit

namespace bootwright::cloudinit {
namespace {

// A note shows a value whole up to 64 bytes, else its first 64 bytes cut
// at a character's start, so that a value of megabytes is one short line.
TEST(NoteTextTest, ShownValues) {
  // The two lengths on either side of the limit: with 63 letters before it, a two-byte character
  // lies across the cut, and 64 letters are the longest value shown whole.
  const std::string a63(63, 'a'), a64(64, 'a');
  // The limit counts bytes of the value, not of what is shown: 64 tabs are kept and each is shown
  // as a backslash and a t, so 128 characters stand between the quotes.
  std::string tabs_shown;
  for (int i = 0; i < 64; ++i) tabs_shown += "\\t";
  // In the row with \xc3\xa4 the byte at index 64 is the second half of a character, so the cut
  // moves back to 63 and the character is dropped whole. In the row before it index 64 holds a "b"
  // and the cut stays. The dots stand outside the quotes, so they cannot be taken for a part of
  // the value.
  const struct {
    std::string in, want;
  } kCases[] = {
      {"eth0", "eth0"},
      {"", "\"\""},
      {a64, a64},
      {a64 + "b", a64 + "..."},
      {a63 + "\xc3\xa4x", a63 + "..."},
      {std::string(70, '\t'), "\"" + tabs_shown + "\"..."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(shown(c.in), c.want);
  }
}

}  // namespace
}  // namespace bootwright::cloudinit
