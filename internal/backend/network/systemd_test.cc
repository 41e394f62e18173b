// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/network/systemd.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "internal/platform/process.h"
#include "internal/platform/testing.h"
#include "internal/platform/unicode.h"

namespace bootwright::backend::network {
namespace {

namespace fs = std::filesystem;
using cloudinit::NetworkConfig;
using cloudinit::NetworkEntry;
using cloudinit::Subnet;

using testing::ReadText;
using testing::TempDirTest;
using testing::WriteText;

// ---- prefixLength ----------------------------------------------------------

TEST(PrefixLengthTest, Table) {
  struct Case {
    const char* type;
    const char* netmask;
    long long want;
    const char* error;  // nullptr: no error
  };
  static const Case kCases[] = {
      {"static", "", 32, nullptr},
      {"static6", "", 64, nullptr},
      {"manual", "", 32, nullptr},
      {"static", "24", 24, nullptr},
      {"static", "  \t24", 24, nullptr},
      {"static", "+24", 24, nullptr},
      {"static", "024", 24, nullptr},
      {"static", "24abc", 24, nullptr},
      {"static", "0x18", 0, nullptr},
      {"static", "-1", -1, nullptr},
      {"static", "200", 200, nullptr},
      {"static", "abc", 0, "invalid netmask/prefix \"abc\""},
      {"static", "\n24", 0, "invalid netmask/prefix \"\\n24\""},
      {"static", "ffff:ff00::", 0, "invalid netmask/prefix \"ffff:ff00::\""},
      {"static", "9223372036854775808", 0,
       "invalid netmask/prefix \"9223372036854775808\""},
      {"static", "255.255.255.0", 24, nullptr},
      {"static6", "255.255.255.0", 24, nullptr},
      {"static", "255.255.254.0", 23, nullptr},
      {"static", "255.255.255.255", 32, nullptr},
      {"static", "0.0.0.0", 0, nullptr},
      {"static", "128.0.0.0", 1, nullptr},
      {"static", "255.0.255.0", 0, nullptr},
      {"static", "255.255.255.1", 0, nullptr},
      {"static", "255.255.255", 0, "invalid netmask \"255.255.255\""},
      {"static", "255.255.255.00", 0, "invalid netmask \"255.255.255.00\""},
      {"static", "1.2.3.4.5", 0, "invalid netmask \"1.2.3.4.5\""},
      {"static", " 255.255.255.0", 0, "invalid netmask \" 255.255.255.0\""},
      {"static", "::ffff:255.255.255.0", 24, nullptr},
      {"static", "::255.255.255.0", 0,
       "invalid IPv4 netmask \"::255.255.255.0\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.type) + " \"" + c.netmask + "\"");
    Result<std::int64_t> got = prefixLength(Subnet{c.type, "", c.netmask, ""});
    if (c.error != nullptr) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.error);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.want);
    }
  }
}

// ---- Unit file texts -------------------------------------------------------

TEST(UnitFileTest, FileBaseName) {
  struct Case {
    const char* mac;
    const char* want;
  };
  static const Case kCases[] = {
      {"52:54:00:AB:CD:EF", "70-cloud-init-525400abcdef"},
      {"52-54-00-ab-cd-ef", "70-cloud-init-52-54-00-ab-cd-ef"},
      {"", "70-cloud-init-"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mac);
    EXPECT_EQ(fileBaseName(c.mac), c.want);
  }
}

TEST(UnitFileTest, LinkFileKeepsTheMacAsWritten) {
  NetworkEntry e{
      .Type = "physical", .Name = "lan0", .MACAddress = "52:54:00:AB:CD:EF"};
  EXPECT_EQ(linkFile(e),
            "[Match]\nMACAddress=52:54:00:AB:CD:EF\n\n[Link]\nName=lan0\n");
}

TEST(UnitFileTest, NetworkFileTable) {
  const std::string head =
      "[Match]\nMACAddress=52:54:00:12:34:56\n\n[Network]\n";
  struct Case {
    const char* name;
    std::string mac;
    std::vector<Subnet> subnets;
    std::string want;
  };
  const Case kCases[] = {
      {"worked example",
       "52:54:00:12:34:56",
       {{"static", "10.0.0.5", "255.255.255.0", "10.0.0.1"},
        {"dhcp6", "", "", ""},
        {"static6", "fd00::5", "", ""}},
       head + "DHCP=ipv6\nGateway=10.0.0.1\n\n[Address]\nAddress=10.0.0.5/24\n"
              "\n[Address]\nAddress=fd00::5/64\n"},
      {"dhcp and dhcp6 give one yes line",
       "52:54:00:12:34:56",
       {{"dhcp", "", "", ""}, {"dhcp6", "", "", ""}},
       head + "DHCP=yes\n"},
      {"two dhcp4 give one ipv4 line",
       "52:54:00:12:34:56",
       {{"dhcp4", "", "", ""}, {"dhcp4", "", "", ""}},
       head + "DHCP=ipv4\n"},
      {"DHCP line, then gateways, then addresses; DHCP gateway ignored",
       "52:54:00:12:34:56",
       {{"static", "10.0.0.5", "24", ""},
        {"static", "10.1.0.5", "16", "10.1.0.1"},
        {"dhcp", "10.9.9.9", "8", "10.9.9.1"},
        {"static6", "fd00::5", "48", "fd00::1"}},
       head + "DHCP=ipv4\nGateway=10.1.0.1\nGateway=fd00::1\n"
              "\n[Address]\nAddress=10.0.0.5/24\n"
              "\n[Address]\nAddress=10.1.0.5/16\n"
              "\n[Address]\nAddress=fd00::5/48\n"},
      {"manual, empty and unknown types give the head alone",
       "52:54:00:12:34:56",
       {{"manual", "10.0.0.5", "24", "10.0.0.1"},
        {"", "", "", ""},
        {"Static", "10.0.0.6", "24", ""}},
       head},
      {"address text is never inspected",
       "52:54:00:12:34:56",
       {{"static", "", "", ""},
        {"static", "10.0.0.5/24", "", ""},
        {"static", "10.0.0.6", "-1", ""}},
       head + "\n[Address]\nAddress=/32\n"
              "\n[Address]\nAddress=10.0.0.5/24/32\n"
              "\n[Address]\nAddress=10.0.0.6/-1\n"},
      {"upper-case MAC kept as written",
       "52:54:00:AB:CD:EF",
       {},
       "[Match]\nMACAddress=52:54:00:AB:CD:EF\n\n[Network]\n"},
      {"empty MAC", "", {}, "[Match]\nMACAddress=\n\n[Network]\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    NetworkEntry e{
        .Type = "physical", .MACAddress = c.mac, .Subnets = c.subnets};
    Result<std::string> got = networkFile(e);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(UnitFileTest, NetworkFileNamesTheFailingSubnet) {
  NetworkEntry e{.Type = "physical",
                 .MACAddress = "52:54:00:12:34:56",
                 .Subnets = {{"static", "10.0.0.5", "24", ""},
                             {"static", "10.0.0.6", "255.255.255.00", ""}}};
  Result<std::string> got = networkFile(e);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "subnet 10.0.0.6: invalid netmask \"255.255.255.00\"");
}

// ---- writeInterfaceFiles ---------------------------------------------------

using WriteInterfaceFilesTest = TempDirTest;

TEST_F(WriteInterfaceFilesTest, WritesLowerCaseNamesAndCreatesTheDirectory) {
  const std::string dir = dir_ + "/a/b";
  NetworkEntry e{.Type = "physical",
                 .Name = "lan0",
                 .MACAddress = "52:54:00:AB:CD:EF",
                 .Subnets = {{"dhcp", "", "", ""}}};
  ASSERT_TRUE(writeInterfaceFiles(dir, e).has_value());
  EXPECT_EQ(ReadText(dir + "/70-cloud-init-525400abcdef.link"), linkFile(e));
  EXPECT_EQ(ReadText(dir + "/70-cloud-init-525400abcdef.network"),
            "[Match]\nMACAddress=52:54:00:AB:CD:EF\n\n[Network]\nDHCP=ipv4\n");
  const mode_t mask = umask(022);
  umask(mask);
  struct stat st;
  ASSERT_EQ(stat((dir + "/70-cloud-init-525400abcdef.network").c_str(), &st),
            0);
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755 & ~mask);

  // Without a name only the .network file is written.
  NetworkEntry unnamed{.Type = "physical", .MACAddress = "52:54:00:00:00:01"};
  ASSERT_TRUE(writeInterfaceFiles(dir, unnamed).has_value());
  EXPECT_FALSE(fs::exists(dir + "/70-cloud-init-525400000001.link"));
  EXPECT_TRUE(fs::exists(dir + "/70-cloud-init-525400000001.network"));
}

TEST_F(WriteInterfaceFilesTest, BadSubnetLeavesBothOldFiles) {
  const std::string base = dir_ + "/70-cloud-init-525400123456";
  WriteText(base + ".link", "old link\n");
  WriteText(base + ".network", "old\n");
  NetworkEntry e{.Type = "physical",
                 .Name = "lan0",
                 .MACAddress = "52:54:00:12:34:56",
                 .Subnets = {{"static", "10.0.0.5", "24", ""},
                             {"static", "10.0.0.6", "::255.255.255.0", ""}}};
  Result<void> got = writeInterfaceFiles(dir_, e);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "subnet 10.0.0.6: invalid IPv4 netmask \"::255.255.255.0\"");
  EXPECT_EQ(ReadText(base + ".link"), "old link\n");
  EXPECT_EQ(ReadText(base + ".network"), "old\n");
}

TEST_F(WriteInterfaceFilesTest, RejectsValuesThatWouldChangeAFile) {
  // A MAC address whose .link file name still fits in a directory entry,
  // but whose .network file name does not.
  static const std::string kLongMAC(235, 'a');
  static const std::string kLongMACError =
      "invalid MAC address \"" + kLongMAC + "\": too long for a file name";
  struct Case {
    const char* name;
    NetworkEntry entry;
    const char* error;
  };
  const Case kCases[] = {
      {"slash in MAC",
       {.Type = "physical", .Name = "x", .MACAddress = "../../etc/x"},
       "invalid MAC address \"../../etc/x\": holds \"/\" or a NUL byte"},
      {"NUL in MAC",
       {.Type = "physical", .MACAddress = std::string("52:54\0x", 7)},
       "invalid MAC address \"52:54\\x00x\": holds \"/\" or a NUL byte"},
      {"MAC too long for the .network file name",
       {.Type = "physical", .Name = "lan0", .MACAddress = kLongMAC},
       kLongMACError.c_str()},
      {"line feed in MAC",
       {.Type = "physical", .MACAddress = "52:54\n[Link]"},
       "invalid MAC address \"52:54\\n[Link]\": holds a line feed, carriage "
       "return or NUL byte"},
      {"line feed in name",
       {.Type = "physical", .Name = "lan0\nMTUBytes=1", .MACAddress = "52:54"},
       "invalid name \"lan0\\nMTUBytes=1\": holds a line feed, carriage return "
       "or NUL byte"},
      {"trailing backslash in name",
       {.Type = "physical", .Name = "lan0\\", .MACAddress = "52:54"},
       "invalid name \"lan0\\\\\": ends in a backslash"},
      {"carriage return in address",
       {.Type = "physical",
        .MACAddress = "52:54",
        .Subnets = {{"static", "10.0.0.5\r", "", ""}}},
       "invalid address \"10.0.0.5\\r\": holds a line feed, carriage return or "
       "NUL byte"},
      {"trailing backslash in gateway",
       {.Type = "physical",
        .MACAddress = "52:54",
        .Subnets = {{"static6", "fd00::5", "", "fd00::1\\"}}},
       "invalid gateway \"fd00::1\\\\\": ends in a backslash"},
      // A subnet without a prefix length: the .link file is not written
      // either.
      {"second netmask not IPv4",
       {.Type = "physical",
        .Name = "lan0",
        .MACAddress = "52:54",
        .Subnets = {{"static", "10.0.0.5", "24", ""},
                    {"static", "10.0.0.6", "::255.255.255.0", ""}}},
       "subnet 10.0.0.6: invalid IPv4 netmask \"::255.255.255.0\""},
      {"NUL in the netmask",
       {.Type = "physical",
        .Name = "lan0",
        .MACAddress = "52:54",
        .Subnets = {{"static", "10.0.0.5", std::string("255.255.255.0\0", 14), ""}}},
       "subnet 10.0.0.5: invalid netmask \"255.255.255.0\\x00\""},
      {"control character in the failing subnet's address",
       {.Type = "physical",
        .Name = "lan0",
        .MACAddress = "52:54",
        .Subnets = {{"static", "10.0.0.7\x1b[2K", "abc", ""}}},
       "subnet \"10.0.0.7\\x1b[2K\": invalid netmask/prefix \"abc\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string dir = dir_ + "/units";
    Result<void> got = writeInterfaceFiles(dir, c.entry);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.error);
    EXPECT_FALSE(fs::exists(dir)) << "nothing may be written";
  }

  // Values of subnets that are never written are not looked at.
  NetworkEntry dhcp{.Type = "physical",
                    .MACAddress = "52:54",
                    .Subnets = {{"dhcp", "x\n", "", "y\\"}}};
  EXPECT_TRUE(writeInterfaceFiles(dir_, dhcp).has_value());
}

// ---- Resolver configuration ------------------------------------------------

using ResolvedConfTest = TempDirTest;

TEST_F(ResolvedConfTest, ExampleTable) {
  struct Case {
    const char* name;
    const char* before;  // nullptr: the file is missing
    const char* after;
  };
  static const Case kCases[] = {
      {"missing", nullptr, "[Resolve]\nDNS=a1 a2\nDomains=d1\n"},
      {"shipped template",
       "[Resolve]\n#DNS=\n#FallbackDNS=\n#Domains=\n#DNSSEC=no\n",
       "[Resolve]\nDNS=a1 a2\n#FallbackDNS=\nDomains=d1\n#DNSSEC=no\n"},
      {"commented line wins over a later one",
       "# note\n[Resolve]\n# DNS=x\nDNS=y\n",
       "# note\n[Resolve]\nDNS=a1 a2\nDNS=y\nDomains=d1\n"},
      {"insert at section end before the next head",
       "[Resolve]\nLLMNR=no\n\n[Extra]\nX=1\n",
       "[Resolve]\nLLMNR=no\n\nDNS=a1 a2\nDomains=d1\n[Extra]\nX=1\n"},
      {"no section head", "# note\n",
       "# note\n[Resolve]\nDNS=a1 a2\nDomains=d1\n"},
      {"empty file", "", "\n[Resolve]\nDNS=a1 a2\nDomains=d1\n"},
      {"trailing empty lines dropped", "[Resolve]\nDNS=x\n\n\n",
       "[Resolve]\nDNS=a1 a2\nDomains=d1\n"},
      {"only line feeds", "\n\n\n", "\n[Resolve]\nDNS=a1 a2\nDomains=d1\n"},
      {"no final line feed", "[Resolve]\nLLMNR=no",
       "[Resolve]\nLLMNR=no\nDNS=a1 a2\nDomains=d1\n"},
      {"carriage returns stay except on replaced lines",
       "[Resolve]\r\nDNS=x\r\nLLMNR=no\r\n",
       "[Resolve]\r\nDNS=a1 a2\nLLMNR=no\r\nDomains=d1\n"},
      {"a last line of blanks stays", "[Resolve]\n  \n\n",
       "[Resolve]\n  \nDNS=a1 a2\nDomains=d1\n"},
  };
  const std::vector<NetworkEntry> ns = {
      {.Type = "nameserver", .Address = {"a1"}},
      {.Type = "nameserver", .Address = {"a2"}, .Search = {"d1"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ + "/resolved.conf";
    fs::remove(path);
    if (c.before != nullptr) WriteText(path, c.before);
    Result<void> got = writeResolvedConf(path, ns);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(ReadText(path), c.after);
  }
}

TEST(SetResolveDirectiveTest, WhichLineIsTheKey) {
  struct Case {
    const char* name;
    std::vector<std::string> before;
    std::vector<std::string> after;
  };
  const Case kCases[] = {
      {"blank between # and key counts",
       {"[Resolve]", "#  DNS=x"},
       {"[Resolve]", "DNS=v"}},
      {"## ; and a blank before = do not count; nor DNSSEC",
       {"[Resolve]", "##DNS=", ";DNS=", "DNS =x", "DNSSEC=no",
        "DNSStubListener=no"},
       {"[Resolve]", "##DNS=", ";DNS=", "DNS =x", "DNSSEC=no",
        "DNSStubListener=no", "DNS=v"}},
      {"lines above the head are never matched",
       {"DNS=x", "[Resolve]"},
       {"DNS=x", "[Resolve]", "DNS=v"}},
      {"a head with trailing text is not a head",
       {"[Resolve] # main", "DNS=x"},
       {"[Resolve] # main", "DNS=x", "[Resolve]", "DNS=v"}},
      {"an indented head is a head",
       {"  [Resolve]\t", "  DNS=x"},
       {"  [Resolve]\t", "DNS=v"}},
      {"a second head ends the section",
       {"[Resolve]", "LLMNR=no", "[Resolve]", "DNS=x"},
       {"[Resolve]", "LLMNR=no", "DNS=v", "[Resolve]", "DNS=x"}},
      {"only the first of two lines is replaced",
       {"[Resolve]", "DNS=x", "DNS=y"},
       {"[Resolve]", "DNS=v", "DNS=y"}},
      {"comments at the section end stay in front",
       {"[Resolve]", "# end", "", "[Other]"},
       {"[Resolve]", "# end", "", "DNS=v", "[Other]"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(setResolveDirective(c.before, "DNS", "v"), c.after);
  }
}

TEST_F(ResolvedConfTest, EmptyValuesAndSearchOnlyEntries) {
  const std::string path = dir_ + "/resolved.conf";
  ASSERT_TRUE(writeResolvedConf(path, {{.Type = "nameserver",
                                        .Search = {"a.example", "b.example"}}})
                  .has_value());
  EXPECT_EQ(ReadText(path), "[Resolve]\nDNS=\nDomains=a.example b.example\n");
}

TEST_F(ResolvedConfTest, FailuresWriteNothing) {
  // A directory at the path cannot be read: the read error is returned.
  const std::string dir_path = dir_ + "/dir.conf";
  fs::create_directory(dir_path);
  Result<void> got = writeResolvedConf(
      dir_path, {{.Type = "nameserver", .Address = {"10.0.0.1"}}});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "read " + dir_path + ": Is a directory");

  // A missing parent directory is not created.
  const std::string orphan = dir_ + "/no/such/resolved.conf";
  got = writeResolvedConf(orphan,
                          {{.Type = "nameserver", .Address = {"10.0.0.1"}}});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "open " + orphan + ": No such file or directory");
  EXPECT_FALSE(fs::exists(dir_ + "/no"));

  // Unsafe values are refused before the file is read or written.
  struct Case {
    const char* name;
    NetworkEntry entry;
    const char* error;
  };
  const Case kCases[] = {
      {"line feed in an address",
       {.Type = "nameserver", .Address = {"10.0.0.1\n[Resolve]"}},
       "invalid name server address \"10.0.0.1\\n[Resolve]\": holds a line "
       "feed, carriage return or NUL byte"},
      {"trailing backslash in a search domain",
       {.Type = "nameserver",
        .Address = {"10.0.0.1"},
        .Search = {"a.example", "b.example\\"}},
       "invalid search domain \"b.example\\\\\": ends in a backslash"},
  };
  const std::string path = dir_ + "/resolved.conf";
  WriteText(path, "[Resolve]\n#DNS=\n");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    got = writeResolvedConf(path, {c.entry});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.error);
    EXPECT_EQ(ReadText(path), "[Resolve]\n#DNS=\n");
  }
}

// ---- Change detection ------------------------------------------------------

TEST(ChangeDetectionTest, SameInterface) {
  const NetworkEntry base{.Type = "physical",
                          .Name = "lan0",
                          .MACAddress = "52:54:00:ab:cd:ef",
                          .Subnets = {{"static", "10.0.0.5", "24", "10.0.0.1"},
                                      {"dhcp6", "", "", ""}}};
  struct Case {
    const char* name;
    void (*edit)(NetworkEntry&);
    bool same;
  };
  static const Case kCases[] = {
      {"identical", [](NetworkEntry&) {}, true},
      {"MAC letter case",
       [](NetworkEntry& e) { e.MACAddress = "52:54:00:AB:CD:EF"; }, true},
      {"entry type, address and search ignored",
       [](NetworkEntry& e) {
         e.Type = "other";
         e.Address = {"x"};
         e.Search = {"y"};
       },
       true},
      {"name case", [](NetworkEntry& e) { e.Name = "LAN0"; }, false},
      {"name removed", [](NetworkEntry& e) { e.Name.clear(); }, false},
      {"MAC changed",
       [](NetworkEntry& e) { e.MACAddress = "52:54:00:ab:cd:e0"; }, false},
      {"subnets reordered",
       [](NetworkEntry& e) { std::swap(e.Subnets[0], e.Subnets[1]); }, false},
      {"subnet removed", [](NetworkEntry& e) { e.Subnets.pop_back(); }, false},
      {"netmask in another form",
       [](NetworkEntry& e) { e.Subnets[0].Netmask = "255.255.255.0"; }, false},
      {"gateway", [](NetworkEntry& e) { e.Subnets[0].Gateway = "10.0.0.2"; },
       false},
      {"subnet type", [](NetworkEntry& e) { e.Subnets[1].Type = "dhcp"; },
       false},
      {"subnet address",
       [](NetworkEntry& e) { e.Subnets[0].Address = "10.0.0.6"; }, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    NetworkEntry other = base;
    c.edit(other);
    EXPECT_EQ(sameInterface(base, other), c.same);
    EXPECT_EQ(sameInterface(other, base), c.same);
  }
}

TEST(ChangeDetectionTest, SameNameservers) {
  using List = std::vector<NetworkEntry>;
  const List base = {
      {.Type = "nameserver", .Address = {"a1", "a2"}, .Search = {"d1"}},
      {.Type = "nameserver", .Address = {"a3"}},
  };
  struct Case {
    const char* name;
    List other;
    bool same;
  };
  const Case kCases[] = {
      {"identical, other fields ignored",
       {{.Type = "x", .Name = "n", .Address = {"a1", "a2"}, .Search = {"d1"}},
        {.Type = "nameserver", .MACAddress = "m", .Address = {"a3"}}},
       true},
      {"entries reordered", {base[1], base[0]}, false},
      {"addresses reordered within an entry",
       {{.Type = "nameserver", .Address = {"a2", "a1"}, .Search = {"d1"}},
        base[1]},
       false},
      {"same addresses spread differently",
       {{.Type = "nameserver", .Address = {"a1"}, .Search = {"d1"}},
        {.Type = "nameserver", .Address = {"a2", "a3"}}},
       false},
      {"search changed",
       {{.Type = "nameserver", .Address = {"a1", "a2"}, .Search = {"D1"}},
        base[1]},
       false},
      {"one entry fewer", {base[0]}, false},
      {"none", {}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sameNameservers(base, c.other), c.same);
  }
  EXPECT_TRUE(sameNameservers({}, {}));
}

TEST(ChangeDetectionTest, FindInterface) {
  const std::vector<NetworkEntry> entries = {
      {.Type = "physical", .Name = "a", .MACAddress = "52:54:00:AB:CD:EF"},
      {.Type = "physical", .Name = "b", .MACAddress = "52:54:00:ab:cd:ef"},
      {.Type = "physical", .Name = "c", .MACAddress = "52:54:00:Ab:Cd:eF"},
      {.Type = "physical", .Name = "k", .MACAddress = "\xe2\x84\xaa"},  // Kelvin
      {.Type = "physical", .Name = "k2", .MACAddress = "k"},
      {.Type = "physical", .Name = "dotted", .MACAddress = "\xc4\xb0"},  // İ
      {.Type = "physical", .Name = "i", .MACAddress = "i"},
      {.Type = "physical", .Name = "bad", .MACAddress = "\xff"},
      {.Type = "physical", .Name = "empty"},
  };
  const InterfaceIndex index(entries);
  static const struct {
    const char* mac;
    const char* want;  // Name of the entry found; nullptr: none
  } kCases[] = {
      {"52:54:00:ab:CD:ef", "a"},  // the first of three wins
      {"52:54:00:AB:CD:EF", "a"},
      {"K", "k"},                  // simple case folding, first wins
      {"\xc5\xbf", nullptr},       // long s
      {"I", "dotted"},             // İ lower-cases to i, as I does
      {"\xc4\xb1", "i"},           // ı: not İ in either case, i upper-cased
      {"\xc4\xb0", "dotted"},
      {"\xff", "bad"},
      {"\xfe", nullptr},
      {"", "empty"},
      {"52:54:00:00:00:00", nullptr},
      {"52:54:00:ab:cd:e", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mac);
    // The rule itself: the first entry equal ignoring case.
    NetworkEntry first{};
    for (const NetworkEntry& e : entries) {
      if (platform::EqualFold(e.MACAddress, c.mac)) {
        first = e;
        break;
      }
    }
    EXPECT_EQ(first.Name, c.want == nullptr ? "" : c.want);
    EXPECT_EQ(findInterface(entries, c.mac), first);
    EXPECT_EQ(findInterface(index, c.mac), first);
  }
}

// ---- Programs: stubs on PATH -----------------------------------------------

// Puts stub systemctl, networkctl and udevadm first on PATH. Each appends
// its name and arguments to a log, prints the text of an optional
// "<name>.<first argument>.out" or "<name>.out" file and exits with the
// status in an optional "<name>.<first argument>.status" or "<name>.status"
// file.
class StubTest : public testing::StubDirTest {
 protected:
  void SetUp() override {
    for (const char* name : {"systemctl", "networkctl", "udevadm"}) {
      testing::WriteScript(bin_, name,
                           "name=${0##*/}\n"
                           "echo \"$name $*\" >> '" + log_ + "'\n"
                           "d='" + bin_ + "'\n"
                           "[ -f \"$d/$name.$1.out\" ] && cat \"$d/$name.$1.out\"\n"
                           "[ -f \"$d/$name.out\" ] && cat \"$d/$name.out\"\n"
                           "[ -f \"$d/$name.$1.status\" ] && exit \"$(cat "
                           "\"$d/$name.$1.status\")\"\n"
                           "[ -f \"$d/$name.status\" ] && exit \"$(cat "
                           "\"$d/$name.status\")\"\n"
                           "exit 0\n");
    }
  }

  void Fail(const std::string& name, int status, const std::string& output) {
    WriteText(bin_ + "/" + name + ".status", std::to_string(status));
    WriteText(bin_ + "/" + name + ".out", output);
  }
  // The logged calls since the last look.
  std::vector<std::string> AllCalls() {
    std::istringstream in(ReadText(log_));
    fs::remove(log_);
    std::vector<std::string> calls;
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    return calls;
  }
  // The same without the calls that only ask or inform (whether
  // systemd-networkd is enabled, udevd, systemd-resolved), whose results
  // change nothing that a pass reports.
  std::vector<std::string> Calls() {
    std::vector<std::string> calls;
    for (std::string& c : AllCalls()) {
      if (c.starts_with("udevadm ") || c.starts_with("systemctl is-enabled ") ||
          c.starts_with("systemctl try-reload-or-restart ")) {
        continue;
      }
      calls.push_back(std::move(c));
    }
    return calls;
  }

  const std::string log_ = Path("calls.log");
};

using RunQuietTest = StubTest;

TEST_F(RunQuietTest, FailureCarriesTheOutputUnchanged) {
  EXPECT_TRUE(platform::RunQuiet({.program = "networkctl", .args = {"reload", "a b"}}).has_value());
  EXPECT_THAT(Calls(), ::testing::ElementsAre("networkctl reload a b"));

  Fail("networkctl", 3, "first\nsecond\n");
  Result<void> got = platform::RunQuiet({.program = "networkctl", .args = {"reload"}});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "networkctl: exit status 3: first\nsecond\n");

  got = platform::RunQuiet({.program = "bw-no-such-program"});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "bw-no-such-program: exec: \"bw-no-such-program\": executable file "
            "not found in $PATH: ");
}

// ---- Apply -----------------------------------------------------------------

class ApplyTest : public StubTest {
 protected:
  void SetUp() override {
    StubTest::SetUp();
    units_ = dir_ + "/network";
    conf_ = dir_ + "/resolved.conf";
  }

  systemdBackend Backend() const { return systemdBackend(units_, conf_); }

  static NetworkConfig Sample() {
    return NetworkConfig{
        .Version = 1,
        .Config = {
            {.Type = "physical",
             .Name = "lan0",
             .MACAddress = "52:54:00:12:34:56",
             .Subnets = {{"static", "10.0.0.5", "255.255.255.0", "10.0.0.1"}}},
            {.Type = "nameserver",
             .Address = {"10.0.0.53"},
             .Search = {"example.org"}},
            {.Type = "physical",
             .MACAddress = "52:54:00:AB:CD:EF",
             .Subnets = {{"dhcp", "", "", ""}}},
            {.Type = "bond",
             .Name = "bond0",
             .MACAddress = "52:54:00:00:00:99"},
        }};
  }

  // The files in the unit directory and the resolver file, with contents.
  std::vector<std::string> Files() const {
    std::vector<std::string> files;
    if (fs::exists(units_)) {
      for (const auto& e : fs::directory_iterator(units_)) {
        files.push_back(e.path().filename().string() + ":" +
                        ReadText(e.path().string()));
      }
    }
    if (fs::exists(conf_)) files.push_back("resolved.conf:" + ReadText(conf_));
    std::sort(files.begin(), files.end());
    return files;
  }

  static constexpr char kEnable[] =
      "systemctl enable --now --no-block systemd-networkd.service";
  static constexpr char kIsActive[] =
      "systemctl is-active --quiet systemd-networkd.service";
  static constexpr char kReload[] = "networkctl reload";

  std::string units_;
  std::string conf_;
};

TEST_F(ApplyTest, DefaultsApplyToEmptyFields) {
  EXPECT_EQ(systemdBackend().dirs(),
            std::make_pair(std::string("/etc/systemd/network"),
                           std::string("/etc/systemd/resolved.conf")));
  EXPECT_EQ(Backend().dirs(), std::make_pair(units_, conf_));
}

TEST_F(ApplyTest, FirstPassThenUnchanged) {
  const NetworkConfig next = Sample();
  ASSERT_TRUE(Backend().Apply(&next, nullptr).has_value());
  EXPECT_THAT(Calls(), ::testing::ElementsAre(kEnable, kIsActive, kReload));
  EXPECT_THAT(
      Files(),
      ::testing::ElementsAre(
          "70-cloud-init-525400123456.link:[Match]\nMACAddress=52:54:00:12:34:"
          "56\n\n[Link]\nName=lan0\n",
          "70-cloud-init-525400123456.network:[Match]\nMACAddress=52:54:00:12:"
          "34:56\n\n[Network]\nGateway=10.0.0.1\n\n[Address]\nAddress=10.0.0."
          "5/24\n",
          "70-cloud-init-525400abcdef.network:[Match]\nMACAddress=52:54:00:AB:"
          "CD:EF\n\n[Network]\nDHCP=ipv4\n",
          "resolved.conf:[Resolve]\nDNS=10.0.0.53\nDomains=example.org\n"));

  // The same data again, with the files on disk changed meanwhile: nothing
  // is written (only the previous configuration counts), no reload.
  WriteText(conf_, "edited\n");
  fs::remove(units_ + "/70-cloud-init-525400abcdef.network");
  const auto before = Files();
  const NetworkConfig prev = Sample();
  ASSERT_TRUE(Backend().Apply(&next, &prev).has_value());
  EXPECT_THAT(Calls(), ::testing::ElementsAre(kEnable));
  EXPECT_EQ(Files(), before);
}

TEST_F(ApplyTest, AbsentOrEmptyConfiguration) {
  const NetworkConfig prev = Sample();
  ASSERT_TRUE(Backend().Apply(nullptr, &prev).has_value());
  EXPECT_THAT(Calls(), ::testing::IsEmpty());

  const NetworkConfig empty;
  ASSERT_TRUE(Backend().Apply(&empty, &prev).has_value());
  EXPECT_THAT(Calls(), ::testing::ElementsAre(kEnable));
  EXPECT_THAT(Files(), ::testing::IsEmpty());
}

TEST_F(ApplyTest, ChangesAgainstThePreviousPass) {
  struct Case {
    const char* name;
    void (*edit)(NetworkConfig&);
    std::vector<std::string> written;  // file names, in any order
  };
  static const Case kCases[] = {
      {"MAC letter case alone",
       [](NetworkConfig& n) { n.Config[2].MACAddress = "52:54:00:ab:cd:ef"; },
       {}},
      {"name removed: only the .network file, the .link file stays",
       [](NetworkConfig& n) { n.Config[0].Name.clear(); },
       {"70-cloud-init-525400123456.network"}},
      {"name changed: both files",
       [](NetworkConfig& n) { n.Config[0].Name = "wan0"; },
       {"70-cloud-init-525400123456.link",
        "70-cloud-init-525400123456.network"}},
      {"netmask in another form: both files of the named interface",
       [](NetworkConfig& n) { n.Config[0].Subnets[0].Netmask = "24"; },
       {"70-cloud-init-525400123456.link",
        "70-cloud-init-525400123456.network"}},
      {"new MAC: new base name, the old files stay",
       [](NetworkConfig& n) { n.Config[2].MACAddress = "52:54:00:00:00:02"; },
       {"70-cloud-init-525400000002.network"}},
      {"name servers removed: resolver untouched",
       [](NetworkConfig& n) { n.Config.erase(n.Config.begin() + 1); },
       {}},
      {"name server added",
       [](NetworkConfig& n) {
         n.Config.push_back({.Type = "nameserver", .Address = {"10.0.0.54"}});
       },
       {"resolved.conf"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(units_);
    fs::remove(conf_);
    const NetworkConfig prev = Sample();
    ASSERT_TRUE(Backend().Apply(&prev, nullptr).has_value());
    Calls();
    // Mark every file, so that what the second pass writes shows.
    std::vector<std::string> stale;
    for (const auto& e : fs::directory_iterator(units_)) {
      stale.push_back(e.path().string());
    }
    stale.push_back(conf_);
    for (const std::string& f : stale) WriteText(f, "stale\n");

    NetworkConfig next = Sample();
    c.edit(next);
    ASSERT_TRUE(Backend().Apply(&next, &prev).has_value());
    std::vector<std::string> written;
    for (const std::string& f : Files()) {
      const std::size_t colon = f.find(':');
      if (f.substr(colon + 1) != "stale\n")
        written.push_back(f.substr(0, colon));
    }
    EXPECT_THAT(written, ::testing::UnorderedElementsAreArray(c.written));
    for (const std::string& f : stale) EXPECT_TRUE(fs::exists(f)) << f;
    if (c.written.empty()) {
      EXPECT_THAT(Calls(), ::testing::ElementsAre(kEnable));
    } else {
      EXPECT_THAT(Calls(), ::testing::ElementsAre(kEnable, kIsActive, kReload));
    }
  }
}

// An entry is compared with the first previous physical entry of the same
// MAC address ignoring case, or with an all-empty entry when there is none.
TEST_F(ApplyTest, EntriesAreMatchedByMacIgnoringCase) {
  const NetworkEntry empty{.Type = "physical"};
  const NetworkConfig only_empty{.Config = {empty}};
  const NetworkConfig prev = Sample();  // no entry with an empty MAC address
  const NetworkEntry dup_first{.Type = "physical",
                               .Name = "a",
                               .MACAddress = "52:54:00:AB:CD:EF",
                               .Subnets = {{"dhcp6", "", "", ""}}};
  const NetworkEntry dup_second{.Type = "physical",
                                .Name = "b",
                                .MACAddress = "52:54:00:ab:cd:ef",
                                .Subnets = {{"dhcp", "", "", ""}}};
  const NetworkConfig prev_dups{.Config = {dup_first, dup_second}};
  struct Case {
    const char* name;
    NetworkConfig next;
    const NetworkConfig* prev;
    std::vector<std::string> files;  // the unit directory afterwards
  };
  const Case kCases[] = {
      {"all-empty entry, first pass: written", only_empty, nullptr,
       {"70-cloud-init-.network:[Match]\nMACAddress=\n\n[Network]\n"}},
      {"all-empty entry without a match: unchanged", only_empty, &prev, {}},
      {"without a match, any content counts as a change",
       {.Config = {{.Type = "physical", .Name = "x"}}},
       &prev,
       {"70-cloud-init-.link:[Match]\nMACAddress=\n\n[Link]\nName=x\n",
        "70-cloud-init-.network:[Match]\nMACAddress=\n\n[Network]\n"}},
      {"two entries equal ignoring case: the one written last wins",
       {.Config = {{.Type = "physical",
                    .Name = "a",
                    .MACAddress = "52:54:00:AB:CD:EF",
                    .Subnets = {{"dhcp6", "", "", ""}}},
                   {.Type = "physical",
                    .Name = "b",
                    .MACAddress = "52:54:00:ab:cd:ef",
                    .Subnets = {{"dhcp", "", "", ""}}}}},
       nullptr,
       {"70-cloud-init-525400abcdef.link:[Match]\nMACAddress=52:54:00:ab:cd:ef"
        "\n\n[Link]\nName=b\n",
        "70-cloud-init-525400abcdef.network:[Match]\nMACAddress=52:54:00:ab:"
        "cd:ef\n\n[Network]\nDHCP=ipv4\n"}},
      {"previous entries sharing a MAC address: the first counts, "
       "unchanged",
       {.Config = {dup_first}},
       &prev_dups,
       {}},
      {"previous entries sharing a MAC address: a later one does not count",
       {.Config = {dup_second}},
       &prev_dups,
       {"70-cloud-init-525400abcdef.link:[Match]\nMACAddress=52:54:00:ab:cd:ef"
        "\n\n[Link]\nName=b\n",
        "70-cloud-init-525400abcdef.network:[Match]\nMACAddress=52:54:00:ab:"
        "cd:ef\n\n[Network]\nDHCP=ipv4\n"}},
      {"both compared with the same previous entry",
       {.Config = {{.Type = "physical",
                    .Name = "b",
                    .MACAddress = "52:54:00:ab:cd:ef",
                    .Subnets = {{"dhcp", "", "", ""}}},
                   {.Type = "physical",
                    .MACAddress = "52:54:00:Ab:Cd:Ef",
                    .Subnets = {{"dhcp", "", "", ""}}}}},
       &prev,
       {"70-cloud-init-525400abcdef.link:[Match]\nMACAddress=52:54:00:ab:cd:ef"
        "\n\n[Link]\nName=b\n",
        "70-cloud-init-525400abcdef.network:[Match]\nMACAddress=52:54:00:ab:"
        "cd:ef\n\n[Network]\nDHCP=ipv4\n"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(units_);
    ASSERT_TRUE(Backend().Apply(&c.next, c.prev).has_value());
    EXPECT_EQ(Files(), c.files);
    if (c.files.empty()) {
      EXPECT_THAT(Calls(), ::testing::ElementsAre(kEnable));
    } else {
      EXPECT_THAT(Calls(), ::testing::ElementsAre(kEnable, kIsActive, kReload));
    }
  }
}

TEST_F(ApplyTest, FailingInterfaceStopsEverythingAfterIt) {
  NetworkConfig next = Sample();
  next.Config[2].Subnets.push_back(
      {"static", "10.0.0.6", "255.255.255.00", ""});
  Result<void> got = Backend().Apply(&next, nullptr);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "interface 52:54:00:AB:CD:EF: subnet 10.0.0.6: invalid netmask "
            "\"255.255.255.00\"");
  EXPECT_THAT(Calls(), ::testing::IsEmpty());
  EXPECT_FALSE(fs::exists(conf_));
  EXPECT_TRUE(fs::exists(units_ + "/70-cloud-init-525400123456.network"));
  EXPECT_FALSE(fs::exists(units_ + "/70-cloud-init-525400abcdef.network"));

  // An unsafe MAC address is refused before any of its files is written.
  next = Sample();
  next.Config[2].MACAddress = "../x";
  fs::remove_all(units_);
  got = Backend().Apply(&next, nullptr);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "interface ../x: invalid MAC address \"../x\": holds \"/\" or a "
            "NUL byte");
  EXPECT_FALSE(fs::exists(dir_ + "/x.network"));
  EXPECT_FALSE(fs::exists(dir_ + "/70-cloud-init-.network"));

  // A MAC address that does not print is shown escaped, so that it cannot
  // forge a line of the journal or move the terminal's cursor.
  const struct {
    const char* mac;
    const char* netmask;
    const char* error;
  } kUnprintable[] = {
      {"52:54:00:12:34:99\nsshd[1]: Accepted publickey for root", "24",
       "interface \"52:54:00:12:34:99\\nsshd[1]: Accepted publickey for root\": "
       "invalid MAC address \"52:54:00:12:34:99\\nsshd[1]: Accepted publickey "
       "for root\": holds a line feed, carriage return or NUL byte"},
      {"52:54:00:12:34:99\x1b[1A\x1b[2K", "abc",
       "interface \"52:54:00:12:34:99\\x1b[1A\\x1b[2K\": subnet 10.0.0.6: "
       "invalid netmask/prefix \"abc\""},
  };
  for (const auto& c : kUnprintable) {
    SCOPED_TRACE(c.error);
    next = Sample();
    next.Config[2].MACAddress = c.mac;
    next.Config[2].Subnets = {{"static", "10.0.0.6", c.netmask, ""}};
    got = Backend().Apply(&next, nullptr);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.error);
  }
}

TEST_F(ApplyTest, ProgramAndResolverFailures) {
  const NetworkConfig next = Sample();

  // The resolver file's directory is missing.
  systemdBackend b(units_, dir_ + "/no/resolved.conf");
  Result<void> got = b.Apply(&next, nullptr);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(
      got.error().message(),
      "dns: open " + dir_ + "/no/resolved.conf: No such file or directory");
  EXPECT_THAT(Calls(), ::testing::IsEmpty());

  // A failed enable: no reload.
  Fail("systemctl", 1, "Failed to enable unit.\n");
  got = Backend().Apply(&next, nullptr);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "systemd-networkd: systemctl: exit status 1: Failed to enable "
            "unit.\n");
  EXPECT_THAT(Calls(), ::testing::ElementsAre(kEnable));

  // A failed reload is returned as the runner reported it.
  Fail("systemctl", 0, "");
  Fail("networkctl", 4, "no bus\n");
  got = Backend().Apply(&next, nullptr);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "networkctl: exit status 4: no bus\n");
  EXPECT_THAT(Calls(), ::testing::ElementsAre(kEnable, kIsActive, kReload));
}

// At boot the pass runs before systemd-networkd starts: the daemon reads the
// files when it starts, and no reload is asked of it.
TEST_F(ApplyTest, NoReloadWhileNetworkdIsNotRunning) {
  const NetworkConfig next = Sample();
  // is-active answers 3 (inactive): the start that the enable queued waits
  // for this pass.
  WriteText(bin_ + "/systemctl.is-active.status", "3");
  ASSERT_TRUE(Backend().Apply(&next, nullptr).has_value());
  EXPECT_THAT(Calls(), ::testing::ElementsAre(kEnable, kIsActive));
  EXPECT_EQ(Files().size(), 4u);
}

// systemd-networkd already enabled: started, not enabled again, since every
// enable makes systemd reload its whole configuration. Only the exact answer
// "enabled" counts as enabled.
TEST_F(ApplyTest, EnablesNetworkdOnlyWhenItIsNotEnabled) {
  static constexpr char kIsEnabled[] =
      "systemctl is-enabled systemd-networkd.service";
  static constexpr char kStart[] =
      "systemctl start --no-block systemd-networkd.service";
  struct Case {
    const char* answer;
    int status;
    bool enabled;
  } cases[] = {
      {"enabled\n", 0, true},      {"disabled\n", 1, false},
      {"enabled-runtime\n", 0, false}, {"static\n", 0, false},
      {"masked\n", 1, false},      {"", 1, false},
  };
  const NetworkConfig same = Sample();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    WriteText(bin_ + "/systemctl.is-enabled.out", c.answer);
    WriteText(bin_ + "/systemctl.is-enabled.status", std::to_string(c.status));
    ASSERT_TRUE(Backend().Apply(&same, &same).has_value());
    EXPECT_THAT(AllCalls(), ::testing::ElementsAre(kIsEnabled, c.enabled ? kStart : kEnable));
  }

  // A failed start is reported like a failed enable.
  WriteText(bin_ + "/systemctl.is-enabled.out", "enabled\n");
  WriteText(bin_ + "/systemctl.is-enabled.status", "0");
  WriteText(bin_ + "/systemctl.start.out", "Failed to start unit.\n");
  WriteText(bin_ + "/systemctl.start.status", "1");
  Result<void> got = Backend().Apply(&same, &same);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "systemd-networkd: systemctl: exit status 1: Failed to start unit.\n");
}

// A written .link file is applied at once (udevd replays the interface's
// "add" event), and a written resolver configuration is read again by a
// running systemd-resolved. Both only when written, both best effort.
TEST_F(ApplyTest, NamesAndNameServersTakeEffectAtOnce) {
  static constexpr char kUdevReload[] = "udevadm control --reload";
  static constexpr char kTrigger[] =
      "udevadm trigger --action=add --subsystem-match=net "
      "--attr-match=address=52:54:00:12:34:56";
  static constexpr char kSettle[] = "udevadm settle --timeout=30";
  static constexpr char kResolved[] =
      "systemctl try-reload-or-restart --no-block systemd-resolved.service";
  static constexpr char kIsEnabled[] =
      "systemctl is-enabled systemd-networkd.service";
  const NetworkConfig first = Sample();
  ASSERT_TRUE(Backend().Apply(&first, nullptr).has_value());
  EXPECT_THAT(AllCalls(),
              ::testing::ElementsAre(kUdevReload, kTrigger, kSettle, kResolved, kIsEnabled,
                                     kEnable, kIsActive, kReload));

  // Only the unnamed interface changed: no .link file, no trigger; the name
  // servers are the same: resolved is left alone.
  NetworkConfig next = Sample();
  next.Config[2].Subnets[0].Type = "dhcp6";
  ASSERT_TRUE(Backend().Apply(&next, &first).has_value());
  EXPECT_THAT(AllCalls(), ::testing::ElementsAre(kIsEnabled, kEnable, kIsActive, kReload));

  // Their failures (no udevd, no systemd-resolved) fail nothing.
  Fail("udevadm", 1, "no udevd\n");
  WriteText(bin_ + "/systemctl.try-reload-or-restart.status", "5");
  ASSERT_TRUE(Backend().Apply(&first, nullptr).has_value());
  EXPECT_THAT(AllCalls(),
              ::testing::ElementsAre(kUdevReload, kTrigger, kSettle, kResolved, kIsEnabled,
                                     kEnable, kIsActive, kReload));
}

TEST(SysfsAddressTest, LowerCaseWithColons) {
  EXPECT_EQ(sysfsAddress("52:54:00:AB:CD:EF"), "52:54:00:ab:cd:ef");
  EXPECT_EQ(sysfsAddress("52-54-00-ab-cd-ef"), "52:54:00:ab:cd:ef");
}

}  // namespace
}  // namespace bootwright::backend::network
