// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/network/systemd.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "internal/backend/network/services.h"
#include "internal/backend/network/services_internal.h"
#include "internal/platform/process.h"
#include "internal/platform/testing.h"
#include "internal/yaml/yaml.h"

namespace bootwright::backend::network {
namespace {

namespace fs = std::filesystem;
using cloudinit::NetworkConfig;
using cloudinit::NetworkEntry;

using testing::ReadText;
using testing::WriteText;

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

  // An interface as sysfs shows it under net_: its MAC address and flags
  // (0x1002 is down, 0x1003 up).
  void Interface(const std::string& name, const std::string& address,
                 const std::string& flags = "0x1002") {
    fs::create_directories(net_ + "/" + name);
    WriteText(net_ + "/" + name + "/address", address + "\n");
    WriteText(net_ + "/" + name + "/flags", flags + "\n");
  }

  const std::string log_ = Path("calls.log");
  const std::string net_ = Path("sys-class-net");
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

  systemdBackend Backend() const {
    systemdBackend backend(units_, conf_);
    backend.netClassDir = net_;
    backend.systemUnitDir = dir_ + "/system";
    backend.runtimeUnitDir = dir_ + "/run-system";
    return backend;
  }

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
      "systemctl enable --now --no-reload --no-block systemd-networkd.service";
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

// A pass cut short (a power cut between a temporary file and its rename)
// left temporary files of the unit files and of resolved.conf; the next pass
// writes the same files again and removes them, and only them.
TEST_F(ApplyTest, RemovesTheTemporaryFilesOfAPassCutShort) {
  fs::create_directories(units_);
  const std::vector<std::string> stale = {
      units_ + "/.70-cloud-init-525400123456.link.1234.tmp",
      units_ + "/.70-cloud-init-525400abcdef.network.99.tmp",
      dir_ + "/.resolved.conf.5.tmp"};
  for (const std::string& path : stale) WriteText(path, "[Match]\nMACAdd");
  const std::string other = units_ + "/.10-admin.network.77.tmp";
  WriteText(other, "not ours\n");
  const NetworkConfig next = Sample();
  ASSERT_TRUE(Backend().Apply(&next, nullptr).has_value());
  for (const std::string& path : stale) EXPECT_FALSE(fs::exists(path)) << path;
  EXPECT_EQ(ReadText(other), "not ours\n");
  EXPECT_EQ(Files().size(), 5u);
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
  const NetworkConfig dups{.Config = {dup_first, dup_second}};
  // dup_second's files, the same in every case that writes them.
  const std::vector<std::string> second_files = {
      "70-cloud-init-525400abcdef.link:[Match]\nMACAddress=52:54:00:ab:cd:ef"
      "\n\n[Link]\nName=b\n",
      "70-cloud-init-525400abcdef.network:[Match]\nMACAddress=52:54:00:ab:"
      "cd:ef\n\n[Network]\nDHCP=ipv4\n"};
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
      {"two entries equal ignoring case: the one written last wins", dups,
       nullptr, second_files},
      {"previous entries sharing a MAC address: the first counts, "
       "unchanged",
       {.Config = {dup_first}},
       &dups,
       {}},
      {"previous entries sharing a MAC address: a later one does not count",
       {.Config = {dup_second}},
       &dups,
       second_files},
      {"both compared with the same previous entry",
       {.Config = {dup_second,
                   {.Type = "physical",
                    .MACAddress = "52:54:00:Ab:Cd:Ef",
                    .Subnets = {{"dhcp", "", "", ""}}}}},
       &prev,
       second_files},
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
// enable rewrites its links. The links in the unit directory tell without a
// program; only a unit file in front of the distribution's (which may name
// other targets, or be a mask) has systemctl asked, and then only its exact
// answer "enabled" counts as enabled.
TEST_F(ApplyTest, EnablesNetworkdOnlyWhenItIsNotEnabled) {
  static constexpr char kIsEnabled[] =
      "systemctl is-enabled systemd-networkd.service";
  static constexpr char kStart[] =
      "systemctl start --no-block systemd-networkd.service";
  const std::string wants = dir_ + "/system/multi-user.target.wants";
  fs::create_directories(wants);
  WriteText(dir_ + "/networkd.service", "[Unit]\n");
  const NetworkConfig same = Sample();

  // Told by the links: a pass that wrote its files asks nothing.
  for (bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "linked" : "not linked");
    fs::remove(wants + "/systemd-networkd.service");
    if (linked) fs::create_symlink(dir_ + "/networkd.service", wants + "/systemd-networkd.service");
    fs::remove_all(units_);
    ASSERT_TRUE(Backend().Apply(&same, nullptr).has_value());
    const std::vector<std::string> calls = AllCalls();
    EXPECT_THAT(calls, ::testing::Not(::testing::Contains(kIsEnabled)));
    EXPECT_THAT(calls, ::testing::Contains(linked ? kStart : kEnable));
    EXPECT_THAT(calls, ::testing::Not(::testing::Contains(linked ? kEnable : kStart)));
  }

  // An override in front: asked, linked or not.
  WriteText(dir_ + "/system/systemd-networkd.service", "[Unit]\n");
  struct Case {
    const char* answer;
    int status;
    bool enabled;
  } cases[] = {
      {"enabled\n", 0, true},      {"disabled\n", 1, false},
      {"enabled-runtime\n", 0, false}, {"static\n", 0, false},
      {"masked\n", 1, false},      {"", 1, false},
  };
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

// Nothing to apply and systemd-networkd enabled for the boot, as its unit
// directory shows: no program at all. Anything the files do not make sure
// of asks systemctl as before; a pass that wrote a file always does.
TEST_F(ApplyTest, NothingToApplyStartsNoProgramWhenNetworkdIsEnabled) {
  const std::string wants = dir_ + "/system/multi-user.target.wants";
  fs::create_directories(wants);
  fs::create_directories(dir_ + "/run-system");
  WriteText(dir_ + "/networkd.service", "[Unit]\n");
  static const struct {
    const char* name;
    bool linked;              // multi-user.target wants it
    const char* in_front;     // a unit file standing in front, when not null
    bool asks;
  } kCases[] = {
      {"enabled", true, nullptr, false},
      {"not enabled", false, nullptr, true},
      {"masked", true, "system", true},
      {"masked for this boot", true, "run-system", true},
  };
  WriteText(bin_ + "/systemctl.is-enabled.out", "enabled\n");
  const NetworkConfig same = Sample();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove(wants + "/systemd-networkd.service");
    fs::remove(dir_ + "/system/systemd-networkd.service");
    fs::remove(dir_ + "/run-system/systemd-networkd.service");
    if (c.linked) fs::create_symlink(dir_ + "/networkd.service", wants + "/systemd-networkd.service");
    if (c.in_front != nullptr) {
      fs::create_symlink("/dev/null", dir_ + "/" + c.in_front + "/systemd-networkd.service");
    }
    ASSERT_TRUE(Backend().Apply(&same, &same).has_value());
    const std::vector<std::string> calls = AllCalls();
    EXPECT_EQ(calls.empty(), !c.asks) << ::testing::PrintToString(calls);
  }
  // Something written: enabled and started as ever.
  fs::remove(dir_ + "/run-system/systemd-networkd.service");
  ASSERT_TRUE(Backend().Apply(&same, nullptr).has_value());
  EXPECT_FALSE(AllCalls().empty());
}

// A version 2 document writes exactly what its version 1 equal writes, and
// each counts as unchanged after the other.
TEST_F(ApplyTest, Version2WritesWhatItsVersion1EqualWrites) {
  const auto v1 = cloudinit::ParseNetworkConfig(R"(version: 1
config:
  - type: physical
    name: lan0
    mac_address: "52:54:00:12:34:56"
    subnets:
      - {type: dhcp6}
      - {type: static, address: 192.0.2.10, netmask: "24", gateway: 192.0.2.1}
  - type: nameserver
    address: [192.0.2.53]
    search: [example.test]
)");
  const auto v2 = cloudinit::ParseNetworkConfig(R"(network:
  version: 2
  ethernets:
    lan:
      match: {macaddress: "52:54:00:12:34:56"}
      set-name: lan0
      addresses: [192.0.2.10/24]
      dhcp6: true
      routes: [{to: default, via: 192.0.2.1}]
      nameservers: {addresses: [192.0.2.53], search: [example.test]}
)");
  ASSERT_TRUE(v1.has_value() && v2.has_value());
  ASSERT_TRUE(Backend().Apply(&*v1, nullptr).has_value());
  const std::vector<std::string> written = Files();
  EXPECT_THAT(written, ::testing::ElementsAre(
                           "70-cloud-init-525400123456.link:[Match]\nMACAddress=52:54:00:12:34:"
                           "56\n\n[Link]\nName=lan0\n",
                           "70-cloud-init-525400123456.network:[Match]\nMACAddress=52:54:00:12:"
                           "34:56\n\n[Network]\nDHCP=ipv6\nGateway=192.0.2.1\n\n[Address]\n"
                           "Address=192.0.2.10/24\n",
                           "resolved.conf:[Resolve]\nDNS=192.0.2.53\nDomains=example.test\n"));
  fs::remove_all(units_);
  fs::remove(conf_);
  ASSERT_TRUE(Backend().Apply(&*v2, nullptr).has_value());
  EXPECT_EQ(Files(), written);
  Calls();

  ASSERT_TRUE(Backend().Apply(&*v2, &*v1).has_value());
  EXPECT_THAT(Calls(), ::testing::ElementsAre(kEnable));
  ASSERT_TRUE(Backend().Apply(&*v1, &*v2).has_value());
  EXPECT_THAT(Calls(), ::testing::ElementsAre(kEnable));
}

// An entry matched by name: a .network file of its own that matches by
// Name=, under a name no MAC address gives, no .link file, no udev replay;
// compared with the previous entry of the same name.
TEST_F(ApplyTest, EntriesMatchedByName) {
  Interface("ens8", "52:54:00:00:00:08");
  const NetworkEntry by_name{
      .Type = "physical",
      .MatchName = "ens8",
      .Subnets = {{.Type = "static", .Address = "198.51.100.10", .Netmask = "24"}}};
  const NetworkConfig next{.Version = 2, .Config = {by_name}};

  // The state that a pass recorded before version 2 was read: version 2,
  // no entries. The seed now applies.
  auto recorded = yaml::Parse("version: 2\nconfig: []\n");
  ASSERT_TRUE(recorded.has_value());
  NetworkConfig old;
  ASSERT_TRUE(cloudinit::DecodeNetworkConfig(*recorded->root(), &old).has_value());
  ASSERT_TRUE(Backend().Apply(&next, &old).has_value());
  EXPECT_THAT(Files(), ::testing::ElementsAre("71-cloud-init-ens8.network:[Match]\nName=ens8\n\n"
                                              "[Network]\n\n[Address]\n"
                                              "Address=198.51.100.10/24\n"));
  EXPECT_THAT(AllCalls(), ::testing::ElementsAre(kEnable, kIsActive, kReload));

  struct Case {
    const char* name;
    NetworkConfig prev;
    bool written;
  };
  const Case kCases[] = {
      {"the same entry", next, false},
      {"another address",
       {.Version = 2,
        .Config = {{.Type = "physical",
                    .MatchName = "ens8",
                    .Subnets = {{.Type = "static", .Address = "198.51.100.11", .Netmask = "24"}}}}},
       true},
      {"another name", {.Version = 2, .Config = {{.Type = "physical", .MatchName = "ens9",
                                                  .Subnets = by_name.Subnets}}},
       true},
      {"an entry of the same subnets without a MAC address, matched by it",
       {.Version = 1, .Config = {{.Type = "physical", .Subnets = by_name.Subnets}}}, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(units_);
    ASSERT_TRUE(Backend().Apply(&next, &c.prev).has_value());
    EXPECT_EQ(Files().size(), c.written ? 1u : 0u);
    Calls();
  }

  // An entry without MAC address in a record is never compared with one
  // matched by name; the file of the one matched by name, which the new
  // document no longer gives, goes.
  const NetworkConfig empty_mac{.Version = 1, .Config = {{.Type = "physical"}}};
  ASSERT_TRUE(Backend().Apply(&empty_mac, &next).has_value());
  EXPECT_THAT(Calls(), ::testing::ElementsAre(kEnable, kIsActive, kReload));
  EXPECT_THAT(Files(), ::testing::ElementsAre());

  // A failure names the interface by its name.
  const NetworkConfig bad{.Version = 2,
                          .Config = {{.Type = "physical", .MatchName = "../x"}}};
  Result<void> got = Backend().Apply(&bad, nullptr);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "interface ../x: invalid interface name \"../x\": holds \"/\" or a NUL byte");
}

// Version 1 as real seeds write it: entries without mac_address are
// matched by name, each in a file of its own with Name= and no .link file;
// a CIDR address keeps its prefix; an entry with a MAC address writes what
// it always did.
TEST_F(ApplyTest, Version1EntriesWithoutMACAddressAreMatchedByName) {
  const auto v1 = cloudinit::ParseNetworkConfig(R"(version: 1
config:
  - type: physical
    name: ens3
    subnets:
      - {type: static, address: 192.168.1.24/24, gateway: 192.168.1.1}
  - type: physical
    name: ens4
    subnets: [{type: dhcp}]
  - type: physical
    name: lan0
    mac_address: "52:54:00:12:34:56"
    subnets: [{type: static, address: 192.0.2.10, netmask: 255.255.255.0}]
  - type: nameserver
    address: 192.168.1.1
)");
  ASSERT_TRUE(v1.has_value()) << v1.error().message();
  ASSERT_TRUE(Backend().Apply(&*v1, nullptr).has_value());
  EXPECT_THAT(Files(),
              ::testing::ElementsAre(
                  "70-cloud-init-525400123456.link:[Match]\nMACAddress=52:54:00:12:34:56\n\n"
                  "[Link]\nName=lan0\n",
                  "70-cloud-init-525400123456.network:[Match]\nMACAddress=52:54:00:12:34:56\n\n"
                  "[Network]\n\n[Address]\nAddress=192.0.2.10/24\n",
                  "71-cloud-init-ens3.network:[Match]\nName=ens3\n\n[Network]\n"
                  "Gateway=192.168.1.1\n\n[Address]\nAddress=192.168.1.24/24\n",
                  "71-cloud-init-ens4.network:[Match]\nName=ens4\n\n[Network]\nDHCP=ipv4\n",
                  "resolved.conf:[Resolve]\nDNS=192.168.1.1\nDomains=\n"));
  Calls();
  ASSERT_TRUE(Backend().Apply(&*v1, &*v1).has_value());
  EXPECT_THAT(Calls(), ::testing::ElementsAre(kEnable));
}

// The review's faults of change detection: an interface moved from a MAC
// match to a name match loses its old file, which would stay in force; of
// two entries naming one interface the last one's content is the file's,
// and removing the other one changes nothing.
TEST_F(ApplyTest, OwnFilesTheDocumentNoLongerGivesGo) {
  const NetworkConfig by_mac{
      .Version = 2,
      .Config = {{.Type = "physical", .Name = "lan0", .MACAddress = "52:54:00:12:34:56",
                  .Subnets = {{.Type = "dhcp4"}}}}};
  const NetworkConfig by_name{
      .Version = 2, .Config = {{.Type = "physical", .MatchName = "lan0",
                                .Subnets = {{.Type = "dhcp6"}}}}};
  ASSERT_TRUE(Backend().Apply(&by_mac, nullptr).has_value());
  WriteText(units_ + "/10-admin.network", "[Match]\nName=x\n");
  ASSERT_TRUE(Backend().Apply(&by_name, &by_mac).has_value());
  EXPECT_THAT(Files(), ::testing::ElementsAre(
                           "10-admin.network:[Match]\nName=x\n",
                           "71-cloud-init-lan0.network:[Match]\nName=lan0\n\n[Network]\n"
                           "DHCP=ipv6\n"));
  Calls();

  // Two entries naming one interface: the last one's file; dropping the
  // first one is no change, dropping the last one is.
  const NetworkEntry a{.Type = "physical", .MatchName = "eth0", .Subnets = {{.Type = "dhcp4"}}};
  const NetworkEntry b{.Type = "physical", .MatchName = "eth0", .Subnets = {{.Type = "dhcp6"}}};
  const NetworkConfig both{.Version = 2, .Config = {a, b}};
  ASSERT_TRUE(Backend().Apply(&both, nullptr).has_value());
  const std::string last = "71-cloud-init-eth0.network:[Match]\nName=eth0\n\n[Network]\nDHCP=ipv6\n";
  EXPECT_THAT(Files(), ::testing::Contains(last));
  Calls();
  const NetworkConfig only_b{.Version = 2, .Config = {b}};
  ASSERT_TRUE(Backend().Apply(&only_b, &both).has_value());
  EXPECT_THAT(Calls(), ::testing::ElementsAre(kEnable));
  const NetworkConfig only_a{.Version = 2, .Config = {a}};
  ASSERT_TRUE(Backend().Apply(&only_a, &both).has_value());
  EXPECT_THAT(Files(), ::testing::Contains("71-cloud-init-eth0.network:[Match]\nName=eth0\n\n"
                                           "[Network]\nDHCP=ipv4\n"));

  // A glob rewritten when an exact name beside it comes or goes.
  const NetworkEntry glob{.Type = "physical", .MatchName = "bw*", .Subnets = {{.Type = "dhcp4"}}};
  const NetworkEntry bw0{.Type = "physical", .MatchName = "bw0", .Subnets = {{.Type = "dhcp6"}}};
  const NetworkConfig alone{.Version = 2, .Config = {glob}};
  const NetworkConfig beside{.Version = 2, .Config = {glob, bw0}};
  ASSERT_TRUE(Backend().Apply(&alone, nullptr).has_value());
  ASSERT_TRUE(Backend().Apply(&beside, &alone).has_value());
  EXPECT_THAT(Files(), ::testing::Contains("71-cloud-init-bw*.network:[Match]\nName=bw*\n"
                                           "Name=!bw0\n\n[Network]\nDHCP=ipv4\n"));
  ASSERT_TRUE(Backend().Apply(&alone, &beside).has_value());
  EXPECT_THAT(Files(), ::testing::Contains("71-cloud-init-bw*.network:[Match]\nName=bw*\n\n"
                                           "[Network]\nDHCP=ipv4\n"));
  EXPECT_THAT(Files(), ::testing::Not(::testing::Contains(::testing::StartsWith(
                           "71-cloud-init-bw0.network"))));
}

// A written .link file is applied at once (udevd replays the interface's
// "add" event, and the pass waits for the new name once systemd-networkd is
// enabled and asked whether it runs, so that those calls and the rename
// overlap; only the reload waits for the name), and a written resolver
// configuration is read again by a running systemd-resolved. Both only when
// written, both best effort.
TEST_F(ApplyTest, NamesAndNameServersTakeEffectAtOnce) {
  Interface("ens3", "52:54:00:12:34:56");
  static constexpr char kUdevReload[] = "udevadm control --reload";
  static constexpr char kTrigger[] =
      "udevadm trigger --action=add --subsystem-match=net /sys/class/net/ens3";
  static constexpr char kWait[] = "udevadm wait --timeout=30 /sys/class/net/lan0";
  static constexpr char kResolved[] =
      "systemctl try-reload-or-restart --no-block systemd-resolved.service";
  const NetworkConfig first = Sample();
  ASSERT_TRUE(Backend().Apply(&first, nullptr).has_value());
  EXPECT_THAT(AllCalls(),
              ::testing::ElementsAre(kUdevReload, kTrigger, kResolved, kEnable, kIsActive, kWait,
                                     kReload));

  // Only the unnamed interface changed: no .link file, no trigger; the name
  // servers are the same: resolved is left alone.
  NetworkConfig next = Sample();
  next.Config[2].Subnets[0].Type = "dhcp6";
  ASSERT_TRUE(Backend().Apply(&next, &first).has_value());
  EXPECT_THAT(AllCalls(), ::testing::ElementsAre(kEnable, kIsActive, kReload));

  // Their failures (no udevd, no systemd-resolved) fail nothing; without
  // udevd nothing is replayed or waited for.
  Fail("udevadm", 1, "no udevd\n");
  WriteText(bin_ + "/systemctl.try-reload-or-restart.status", "5");
  ASSERT_TRUE(Backend().Apply(&first, nullptr).has_value());
  EXPECT_THAT(AllCalls(),
              ::testing::ElementsAre(kUdevReload, kResolved, kEnable, kIsActive, kReload));
}

// The .link files of a pass take one udevadm trigger, whatever their number,
// and one bounded wait for exactly the renames udevd can do.
TEST_F(StubTest, LinkFilesTakeOneTriggerAndOneWait) {
  Interface("ens3", "52:54:00:00:00:01");
  Interface("ens4", "52:54:00:00:00:02", "0x1003");
  Interface("lan2", "52:54:00:00:00:03");
  Interface("ens6", "52:54:00:00:00:04");
  Interface("ens9", "52:54:00:aa:bb:cc");
  Interface("ens10", "52:54:00:00:00:0a");
  Interface("ens11", "52:54:00:00:00:0a");
  static constexpr char kReload[] = "udevadm control --reload";
  const std::string kTrigger = "udevadm trigger --action=add --subsystem-match=net";
  const std::string kWait = "udevadm wait --timeout=30";
  struct Case {
    const char* name;
    std::vector<LinkName> links;
    const char* failing;  // the udevadm command that fails, if any
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"a down interface: replayed, and its new name waited for",
       {{"52:54:00:00:00:01", "lan0"}}, nullptr,
       {kReload, kTrigger + " /sys/class/net/ens3", kWait + " /sys/class/net/lan0"}},
      {"the address as the seed writes it",
       {{"52-54-00-AA-BB-CC", "lan9"}}, nullptr,
       {kReload, kTrigger + " /sys/class/net/ens9", kWait + " /sys/class/net/lan9"}},
      {"an interface that is up (Linux 6.1 keeps its name): not waited for",
       {{"52:54:00:00:00:02", "lan1"}}, nullptr,
       {kReload, kTrigger + " /sys/class/net/ens4"}},
      {"an interface that has its name already",
       {{"52:54:00:00:00:03", "lan2"}}, nullptr,
       {kReload, kTrigger + " /sys/class/net/lan2"}},
      {"names udevd refuses",
       {{"52:54:00:00:00:04", "1234"}, {"52:54:00:00:00:01", "a-name-of-16-chr"},
        {"52:54:00:aa:bb:cc", "a:b"}}, nullptr,
       {kReload, kTrigger + " /sys/class/net/ens3 /sys/class/net/ens6 /sys/class/net/ens9"}},
      {"no interface has the address", {{"52:54:00:00:00:99", "lan0"}}, nullptr, {kReload}},
      {"two interfaces with one address, one name to wait for",
       {{"52:54:00:00:00:0a", "lan10"}}, nullptr,
       {kReload, kTrigger + " /sys/class/net/ens10 /sys/class/net/ens11",
        kWait + " /sys/class/net/lan10"}},
      {"all in one call each; the last entry for an address wins",
       {{"52:54:00:00:00:03", "lan2"}, {"52:54:00:00:00:01", "old0"},
        {"52:54:00:00:00:02", "lan1"}, {"52:54:00:AA:BB:CC", "lan9"},
        {"52:54:00:00:00:01", "lan0"}},
       nullptr,
       {kReload,
        kTrigger + " /sys/class/net/ens3 /sys/class/net/ens4 /sys/class/net/ens9"
                   " /sys/class/net/lan2",
        kWait + " /sys/class/net/lan0 /sys/class/net/lan9"}},
      {"no udevd: nothing after the reload", {{"52:54:00:00:00:01", "lan0"}}, "control",
       {kReload}},
      {"a failed trigger, the interfaces unchanged: not again, no wait",
       {{"52:54:00:00:00:01", "lan0"}}, "trigger", {kReload, kTrigger + " /sys/class/net/ens3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.failing) WriteText(bin_ + "/udevadm." + c.failing + ".status", "1");
    awaitRenames(platform::Machine(), applyLinkFiles(platform::Machine(), net_, c.links, {}));
    if (c.failing) fs::remove(bin_ + "/udevadm." + c.failing + ".status");
    EXPECT_EQ(AllCalls(), c.want);
  }

  // Without a readable interface directory, only the reload.
  awaitRenames(platform::Machine(), applyLinkFiles(platform::Machine(), Path("missing"),
                                                   {{"52:54:00:00:00:01", "lan0"}}, {}));
  EXPECT_THAT(AllCalls(), ::testing::ElementsAre(kReload));

  // An administrator's .link file, or a generator's, that sorts first may
  // match the interface before ours: replayed, but its name not waited for.
  // Ours for other addresses, and files that sort after, do not count.
  const std::string etc = Path("link-etc"), lib = Path("link-lib");
  fs::create_directories(etc);
  fs::create_directories(lib);
  WriteText(etc + "/70-cloud-init-525400000002.link", "");
  WriteText(lib + "/99-default.link", "");
  awaitRenames(platform::Machine(), applyLinkFiles(platform::Machine(), net_,
                                                   {{"52:54:00:00:00:01", "lan0"}}, {etc, lib}));
  EXPECT_THAT(AllCalls(), ::testing::ElementsAre(kReload, kTrigger + " /sys/class/net/ens3",
                                                 kWait + " /sys/class/net/lan0"));
  WriteText(lib + "/10-admin.link", "");
  awaitRenames(platform::Machine(), applyLinkFiles(platform::Machine(), net_,
                                                   {{"52:54:00:00:00:01", "lan0"}}, {etc, lib}));
  EXPECT_THAT(AllCalls(), ::testing::ElementsAre(kReload, kTrigger + " /sys/class/net/ens3"));
}

// A path that is gone fails the whole trigger: when udevd renamed an
// interface meanwhile (at boot it may still be naming them), the trigger
// runs once more with the interfaces read again.
TEST_F(StubTest, TriggerRunsAgainAfterARenameMeanwhile) {
  Interface("eth0", "52:54:00:00:00:01");
  testing::WriteScript(bin_, "udevadm",
                       "echo \"udevadm $*\" >> '" + log_ + "'\n"
                       "[ \"$1\" = trigger ] && [ -d '" + net_ + "/eth0' ] || exit 0\n"
                       "mv '" + net_ + "/eth0' '" + net_ + "/ens3'\n"
                       "exit 1\n");
  awaitRenames(platform::Machine(), applyLinkFiles(platform::Machine(), net_,
                                                   {{"52:54:00:00:00:01", "lan0"}}, {}));
  EXPECT_THAT(AllCalls(),
              ::testing::ElementsAre(
                  "udevadm control --reload",
                  "udevadm trigger --action=add --subsystem-match=net /sys/class/net/eth0",
                  "udevadm trigger --action=add --subsystem-match=net /sys/class/net/ens3",
                  "udevadm wait --timeout=30 /sys/class/net/lan0"));
}

TEST(SysfsAddressTest, LowerCaseWithColons) {
  EXPECT_EQ(sysfsAddress("52:54:00:AB:CD:EF"), "52:54:00:ab:cd:ef");
  EXPECT_EQ(sysfsAddress("52-54-00-ab-cd-ef"), "52:54:00:ab:cd:ef");
}

}  // namespace
}  // namespace bootwright::backend::network
