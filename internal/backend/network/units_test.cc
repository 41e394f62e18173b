// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/network/units.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "internal/backend/network/units_internal.h"
#include "internal/platform/testing.h"

namespace bootwright::backend::network {
namespace {

namespace fs = std::filesystem;
using cloudinit::NetworkEntry;
using cloudinit::Subnet;

using testing::ReadText;
using testing::TempDirTest;
using testing::WriteText;

// ---- Unit file texts -------------------------------------------------------

TEST(UnitFileTest, FileBaseName) {
  // The name column of the table shows that only colons are dropped: the same address written with
  // dashes keeps them, so the two spellings give different base names. An empty address passes
  // through the loop without adding a character and leaves the bare prefix.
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

// Lower-casing belongs to the file name alone. fileBaseName turns AB:CD:EF into abcdef, while
// linkFile copies the address into MACAddress= untouched, so one entry shows up in two cases on
// disk.
TEST(UnitFileTest, LinkFileKeepsTheMacAsWritten) {
  NetworkEntry e{
      .Type = "physical", .Name = "lan0", .MACAddress = "52:54:00:AB:CD:EF"};
  EXPECT_EQ(linkFile(e),
            "[Match]\nMACAddress=52:54:00:AB:CD:EF\n\n[Link]\nName=lan0\n");
}

TEST(UnitFileTest, NetworkFileTable) {
  // The shared start of each file matched by this MAC address. With no MTU and Optional unset,
  // linkSection returns an empty string, so [Network] follows [Match] after one blank line and no
  // [Link] section stands between them.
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
  // The ASSERT must come before *got, since a failed result holds no text to read. It ends the
  // whole test at the first failing row, whereas a mere difference in text is reported and the
  // loop goes on.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Name is left unset because networkFile does not read it; the interface name goes into the
    // .link file.
    NetworkEntry e{
        .Type = "physical", .MACAddress = c.mac, .Subnets = c.subnets};
    Result<std::string> got = networkFile(e);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

// The first subnet is good and the second is not, so the address in the message shows which one
// failed. The address already collected for the first is dropped: the result is either the whole
// text or an error, never a partial file.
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

// What seeds add, each only when given; a glob or a driver leaves the names
// other entries match exactly (and lo) to them.
TEST(UnitFileTest, KeysSeedsAddAndNamesLeftToOthers) {
  struct Case {
    const char* name;
    NetworkEntry entry;
    std::vector<std::string> not_names;
    std::string want;
  };
  // The first row fixes the order of sections: [Match], [Link], [Network], [Address], then the two
  // DHCP ones. Its only DHCP subnet is IPv4, yet [DHCPv6] appears, because dhcpSections looks at
  // the override fields and not at the subnets. ipv6_slaac turns router advertisements on only
  // while AcceptRA is empty; a given value wins. In the glob row, "bw0" and "lo" are joined by a
  // space behind a single "!".
  const Case kCases[] = {
      {"every key",
       {.Type = "physical",
        .MACAddress = "52:54:00:12:34:56",
        .Subnets = {{.Type = "dhcp"}, {.Type = "static", .Address = "10.0.0.5", .Netmask = "24"}},
        .MTU = "9000",
        .AcceptRA = "no",
        .Optional = true,
        .DHCP4RouteMetric = "200",
        .DHCP4UseDNS = "no",
        .DHCP6RouteMetric = "300",
        .DHCP6UseDNS = "yes",
        .DHCPIdentifier = "mac"},
       {},
       "[Match]\nMACAddress=52:54:00:12:34:56\n\n[Link]\nMTUBytes=9000\nRequiredForOnline=no\n"
       "\n[Network]\nDHCP=ipv4\nIPv6AcceptRA=no\n\n[Address]\nAddress=10.0.0.5/24\n"
       "\n[DHCPv4]\nClientIdentifier=mac\nRouteMetric=200\nUseDNS=no\n"
       "\n[DHCPv6]\nRouteMetric=300\nUseDNS=yes\n"},
      {"ipv6_slaac", {.Type = "physical", .MatchName = "ens3", .Subnets = {{.Type = "ipv6_slaac"}}},
       {}, "[Match]\nName=ens3\n\n[Network]\nIPv6AcceptRA=yes\n"},
      {"a glob leaves exact names and lo to others",
       {.Type = "physical", .MatchName = "bw*", .Subnets = {{.Type = "dhcp4"}}},
       {"bw0", "lo"},
       "[Match]\nName=bw*\nName=!bw0 lo\n\n[Network]\nDHCP=ipv4\n"},
      {"a name and a driver", {.Type = "physical", .MatchName = "en*", .MatchDriver = "e1000"},
       {}, "[Match]\nName=en*\nDriver=e1000\n\n[Network]\n"},
      {"a driver alone", {.Type = "physical", .MatchDriver = "virtio_net"}, {"ens3"},
       "[Match]\nName=!ens3\nDriver=virtio_net\n\n[Network]\n"},
  };
  // not_names is passed as the table gives it; networkFile adds no name of its own, so "lo" is
  // excluded only when the caller lists it.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Result<std::string> got = networkFile(c.entry, c.not_names);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
  // With a driver alone the name part is empty and "%" follows the prefix directly. The entry
  // still leaves the MAC-based scheme, since a name or a driver is enough for that.
  EXPECT_EQ(unitBaseName({.Type = "physical", .MatchDriver = "virtio_net"}),
            "71-cloud-init-%virtio_net");
  EXPECT_EQ(unitBaseName({.Type = "physical", .MatchName = "en*", .MatchDriver = "e1000"}),
            "71-cloud-init-en*%e1000");
}

// A prefix in the address and a netmask beside it: the writer's meaning is
// not known, so nothing is written.
TEST(UnitFileTest, NetworkFileRefusesAPrefixAndANetmask) {
  NetworkEntry e{.Type = "physical",
                 .MACAddress = "52:54:00:12:34:56",
                 .Subnets = {{"static", "10.0.0.5/24", "255.255.255.0", ""}}};
  Result<std::string> got = networkFile(e);
  ASSERT_FALSE(got.has_value());
  // The address holds only printable characters and stands bare in the message, while the netmask
  // goes through Quote and is quoted in either case.
  EXPECT_EQ(got.error().message(),
            "subnet 10.0.0.5/24: the address has a prefix, and netmask \"255.255.255.0\" gives "
            "another; give the prefix in one place");
}

// An entry matched by name: Name= in [Match], a base name that no MAC
// address gives (every MAC-based one begins with "70-"), the name as
// written; its MAC address and name are not used.
TEST(UnitFileTest, MatchedByName) {
  // Each row checks the base name and the text together, because unitBaseName and networkFile must
  // choose the same way between MAC address and name. If they disagreed, a file named for one
  // interface would match another.
  struct Case {
    const char* name;
    NetworkEntry entry;
    const char* base;
    const char* network;
  };
  // "Ens8" keeps its capital in both places, unlike a MAC address, which is lower-cased in the
  // file name. In the last row the "*" of the glob goes into the file name unchanged, and neither
  // "lan0" nor "52:54" appears in the result.
  const Case kCases[] = {
      {"by MAC address, as ever",
       {.Type = "physical", .MACAddress = "52:54:00:AB:CD:EF"},
       "70-cloud-init-525400abcdef",
       "[Match]\nMACAddress=52:54:00:AB:CD:EF\n\n[Network]\n"},
      {"by name",
       {.Type = "physical",
        .MatchName = "Ens8",
        .Subnets = {{"dhcp4", "", "", ""}, {"static6", "fd00::8", "64", "fd00::1"}}},
       "71-cloud-init-Ens8",
       "[Match]\nName=Ens8\n\n[Network]\nDHCP=ipv4\nGateway=fd00::1\n\n[Address]\n"
       "Address=fd00::8/64\n"},
      {"by a glob; MAC address and name left aside",
       {.Type = "physical", .Name = "lan0", .MACAddress = "52:54", .MatchName = "en*"},
       "71-cloud-init-en*",
       "[Match]\nName=en*\n\n[Network]\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unitBaseName(c.entry), c.base);
    Result<std::string> got = networkFile(c.entry);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.network);
  }
}

// ---- writeInterfaceFiles ---------------------------------------------------

using WriteInterfaceFilesTest = TempDirTest;

// Neither "a" nor "a/b" exists beforehand, so both levels have to be created. No batch is given,
// which makes writeInterfaceFiles use its own and sync it before returning.
TEST_F(WriteInterfaceFilesTest, WritesLowerCaseNamesAndCreatesTheDirectory) {
  const std::string dir = dir_ + "/a/b";
  NetworkEntry e{.Type = "physical",
                 .Name = "lan0",
                 .MACAddress = "52:54:00:AB:CD:EF",
                 .Subnets = {{"dhcp", "", "", ""}}};
  ASSERT_TRUE(writeInterfaceFiles(platform::Root(), dir, e).has_value());
  // Comparing with linkFile is enough here, as its exact text is pinned in
  // LinkFileKeepsTheMacAsWritten.
  EXPECT_EQ(ReadText(dir + "/70-cloud-init-525400abcdef.link"), linkFile(e));
  EXPECT_EQ(ReadText(dir + "/70-cloud-init-525400abcdef.network"),
            "[Match]\nMACAddress=52:54:00:AB:CD:EF\n\n[Network]\nDHCP=ipv4\n");
  // umask can be read only by setting it, so a throwaway value goes in and the old one is put back
  // at once. The mask belongs to the whole process, and files made between the two calls would get
  // the wrong mode.
  const mode_t mask = umask(022);
  umask(mask);
  struct stat st;
  ASSERT_EQ(stat((dir + "/70-cloud-init-525400abcdef.network").c_str(), &st),
            0);
  // The requested mode is cut by the mask of whoever runs the test: 0644 stays 0644 under 022 but
  // becomes 0600 under 077. A fixed number would fail on some machines.
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755 & ~mask);

  // Without a name only the .network file is written.
  NetworkEntry unnamed{.Type = "physical", .MACAddress = "52:54:00:00:00:01"};
  // This second call goes into the directory made by the first, so it also shows that an existing
  // directory is no error.
  ASSERT_TRUE(writeInterfaceFiles(platform::Root(), dir, unnamed).has_value());
  EXPECT_FALSE(fs::exists(dir + "/70-cloud-init-525400000001.link"));
  EXPECT_TRUE(fs::exists(dir + "/70-cloud-init-525400000001.network"));
}

// The entry has both a name and a MAC address, which would normally give a .link file. MatchName
// makes matchedByMAC false, and that alone suppresses it.
TEST_F(WriteInterfaceFilesTest, MatchedByNameWritesOnlyItsNetworkFile) {
  NetworkEntry e{.Type = "physical",
                 .Name = "lan0",
                 .MACAddress = "52:54:00:12:34:56",
                 .MatchName = "ens8",
                 .Subnets = {{"dhcp", "", "", ""}}};
  ASSERT_TRUE(writeInterfaceFiles(platform::Root(), dir_, e).has_value());
  // Listing the directory, instead of looking for one file, also catches a .link file or a
  // temporary file left behind. The order of a directory listing is unspecified, which does not
  // matter with a single expected entry.
  std::vector<std::string> names;
  for (const auto& f : fs::directory_iterator(dir_)) names.push_back(f.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"71-cloud-init-ens8.network"});
  EXPECT_EQ(ReadText(dir_ + "/71-cloud-init-ens8.network"),
            "[Match]\nName=ens8\n\n[Network]\nDHCP=ipv4\n");

  // The prefix "71-cloud-init-" has 14 characters, so with 250 more the base name reaches 264,
  // beyond the 255 bytes Linux file systems commonly allow for one name, even before ".network" is
  // added.
  static const std::string kLongName(250, 'e');
  struct Case {
    const char* name;
    std::string match_name;
    std::string error;
  };
  // The name is used twice, in a path and in a Name= line, and the rows cover both. A slash would
  // change the path, a line feed would start a new line such as a section header, and a final
  // backslash makes systemd join the next line to this one.
  const Case kCases[] = {
      {"slash", "../../x", "invalid interface name \"../../x\": holds \"/\" or a NUL byte"},
      {"line feed", "ens8\n[Link]",
       "invalid interface name \"ens8\\n[Link]\": holds a line feed, carriage return or NUL "
       "byte"},
      {"trailing backslash", "ens\\", "invalid interface name \"ens\\\\\": ends in a backslash"},
      {"too long for a file name", kLongName,
       "invalid interface name \"" + kLongName + "\": too long for a file name"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The directory does not exist yet, so its absence afterwards shows that the checks ran before
    // MkdirAll and not merely before the files were written.
    const std::string dir = dir_ + "/units";
    Result<void> got = writeInterfaceFiles(
        platform::Root(), dir, NetworkEntry{.Type = "physical", .MatchName = c.match_name});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.error);
    EXPECT_FALSE(fs::exists(dir)) << "nothing may be written";
  }
}

// The .link file is replaced first when an entry is written. Finding its old text intact therefore
// shows that the bad second subnet was noticed before any replacement, and the interface keeps a
// matching pair of files.
TEST_F(WriteInterfaceFilesTest, BadSubnetLeavesBothOldFiles) {
  const std::string base = dir_ + "/70-cloud-init-525400123456";
  WriteText(base + ".link", "old link\n");
  WriteText(base + ".network", "old\n");
  NetworkEntry e{.Type = "physical",
                 .Name = "lan0",
                 .MACAddress = "52:54:00:12:34:56",
                 .Subnets = {{"static", "10.0.0.5", "24", ""},
                             {"static", "10.0.0.6", "::255.255.255.0", ""}}};
  Result<void> got = writeInterfaceFiles(platform::Root(), dir_, e);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "subnet 10.0.0.6: invalid IPv4 netmask \"::255.255.255.0\"");
  EXPECT_EQ(ReadText(base + ".link"), "old link\n");
  EXPECT_EQ(ReadText(base + ".network"), "old\n");
}

// The long address is sized to fall between the two limits: 14 characters of prefix and 235 of
// address make 249, so ".link" gives 254 and fits in 255, while ".network" gives 257 and does not.
// Checking only the shorter name would let the first file be written and the second fail.
TEST_F(WriteInterfaceFilesTest, RejectsValuesThatWouldChangeAFile) {
  // A MAC address whose .link file name still fits in a directory entry,
  // but whose .network file name does not.
  static const std::string kLongMAC(235, 'a');
  // Kept in a named static string because the table stores plain pointers: the c_str() taken from
  // it below must stay valid while the rows are in use.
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
  // All rows share one directory path that must stay absent. A row that created it would make the
  // rows after it fail as well, so the first failure reported is the one to look at.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string dir = dir_ + "/units";
    Result<void> got = writeInterfaceFiles(platform::Root(), dir, c.entry);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.error);
    EXPECT_FALSE(fs::exists(dir)) << "nothing may be written";
  }

  // Values of subnets that are never written are not looked at.
  NetworkEntry dhcp{.Type = "physical",
                    .MACAddress = "52:54",
                    .Subnets = {{"dhcp", "x\n", "", "y\\"}}};
  // The line feed and the backslash are accepted because networkFile copies an address or gateway
  // only from static subnets; for "dhcp" it just sets a flag. Checking these fields for every type
  // would reject entries whose files come out well formed.
  EXPECT_TRUE(writeInterfaceFiles(platform::Root(), dir_, dhcp).has_value());
}

}  // namespace
}  // namespace bootwright::backend::network
