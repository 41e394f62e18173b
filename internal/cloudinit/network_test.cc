// SPDX-License-Identifier: Apache-2.0
#include "internal/cloudinit/network.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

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

TEST(ParseNetworkConfigTest, Records) {
  struct Case {
    const char* name;
    std::string text;
    NetworkConfig want;
  };
  const Case kCases[] = {
      {"zero bytes", "", {}},
      {"white space", " \n\n", {}},
      {"comments only", "# generated\n# nothing else\n", {}},
      {"version 1", kVersion1, Version1()},
      {"wrapped under network", "network:\n  version: 1\n  config:\n"
                                "    - type: physical\n", {}},
      {"version 2 has no config list",
       "version: 2\nethernets:\n  eth0:\n    dhcp4: true\n", {.Version = 2}},
      {"any version", "version: -0x10\n", {.Version = -16}},
      {"null entry and subnet", "config:\n  -\n  - subnets: [~]\n",
       {.Config = {{}, {.Subnets = {{}}}}}},
      {"no header stripping", "#cloud-config\nversion: 1\n", {.Version = 1}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto got = ParseNetworkConfig(c.text);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ParseNetworkConfigTest, Errors) {
  struct Case {
    const char* name;
    const char* text;
    const char* message;
  };
  static const Case kCases[] = {
      {"quoted version", "version: \"1\"\n",
       "parsing network-config: yaml: line 1: cannot decode the quoted \"1\" "
       "into an integer"},
      {"word as version", "version: one\n",
       "parsing network-config: yaml: line 1: cannot decode \"one\" into an "
       "integer"},
      {"one nameserver address instead of a list",
       "config:\n  - type: nameserver\n    address: 10.0.0.1\n",
       "parsing network-config: yaml: line 3: cannot decode a scalar into a "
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
    EXPECT_EQ(got.error().message(), c.message);
  }
}

TEST(NetworkConfigTest, PhysicalNameserversAndIsStatic) {
  NetworkConfig n = Version1();
  n.Config.push_back({.Type = "nameserver", .Address = {"9.9.9.9"}});
  n.Config.push_back({.Type = "physical", .Name = "eth1"});

  auto physical = n.Physical();
  ASSERT_EQ(physical.size(), 2u);
  EXPECT_EQ(physical[0], n.Config[0]);
  EXPECT_EQ(physical[1].Name, "eth1");
  auto nameservers = n.Nameservers();
  ASSERT_EQ(nameservers.size(), 2u);
  EXPECT_EQ(nameservers[0], n.Config[1]);
  EXPECT_EQ(nameservers[1].Address, std::vector<std::string>{"9.9.9.9"});
  EXPECT_TRUE(NetworkConfig{}.Physical().empty());

  struct Case {
    const char* type;
    bool want;
  };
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
  yaml::Document doc;
  auto text = yaml::Emit(EncodeNetworkConfig(doc, Version1()));
  ASSERT_TRUE(text.has_value()) << text.error().message();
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

  const NetworkConfig kCases[] = {
      Version1(),
      {},
      {.Version = -3, .Config = {{}, {.Type = "physical", .Subnets = {{}}}}},
      {.Config = {{.Type = "nameserver",
                   .Address = {"null", "", "1e3"},
                   .Search = {"on", " spaced "}}}},
  };
  for (const NetworkConfig& n : kCases) {
    auto t = yaml::Emit(EncodeNetworkConfig(doc, n));
    ASSERT_TRUE(t.has_value());
    SCOPED_TRACE(*t);
    auto parsed = yaml::Parse(*t);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    NetworkConfig back;
    ASSERT_TRUE(DecodeNetworkConfig(*parsed->root(), &back).has_value());
    EXPECT_EQ(back, n);
  }
}

using LoadNetworkConfigTest = testing::TempDirTest;

TEST_F(LoadNetworkConfigTest, ReadsParsesAndNamesThePath) {
  auto ok = LoadNetworkConfig(Write("network-config", kVersion1));
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ(*ok, Version1());

  auto empty = LoadNetworkConfig(Write("empty", ""));
  ASSERT_TRUE(empty.has_value()) << empty.error().message();
  EXPECT_EQ(*empty, NetworkConfig{});

  // A directory in its place cannot be read.
  std::string dir = Path("sub");
  fs::create_directory(dir);
  auto unreadable = LoadNetworkConfig(dir);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_TRUE(unreadable.error().message().starts_with(
      "reading network-config " + dir + ": "))
      << unreadable.error().message();

  auto bad = LoadNetworkConfig(Write("bad", "version: x\n"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(),
            "parsing network-config: yaml: line 1: cannot decode \"x\" into "
            "an integer");
}

}  // namespace
}  // namespace bootwright::cloudinit
