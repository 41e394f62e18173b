// SPDX-License-Identifier: Apache-2.0
#include "internal/seed/check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/testing.h"
#include "internal/seed/check_internal.h"

namespace bootwright::seed {
namespace {

using ::testing::ElementsAreArray;

// A SHA-512 crypt hash in the full form of prefix, salt and digest. The cases use it where the
// password must draw no finding, so that the want list holds just what the case is about; HashTest
// takes it as its first positive example.
constexpr char kHash[] =
    "$6$bootwright$7BOvrmBNtzTylqrVOSBpOSgkQm0fHQ2dYcXLqGws3f/T.TUt71cELu6IKk7dvkuydnyDlOgkSEoXn4buZ8UYV.";
// An authorized_keys line of the form TYPE KEY COMMENT. The check looks at the first word for a
// key type, so a case that needs a clean key can take this one, and a misspelt key name above it
// is then the only thing to report.
constexpr char kKey[] =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIMmYGvOH5GBpYyb0zyWzVQ5QlJ0Z3p0SBwVvN0U6uEWt a@b";

// Runs CheckFiles on real files in the test's temporary directory and compares the printed form of
// the findings. The files are shown under bare names, so the expected texts hold no temporary
// path. Check has no parameter for meta-data; the tests of meta-data, of missing or unreadable
// files and of images call CheckFiles or CheckSeed themselves.
class CheckTest : public testing::TempDirTest {
 protected:
  // The findings for the two files, named user-data and network-config.
  std::vector<std::string> Check(const std::string& user_data,
                                 const std::optional<std::string>& network_config) {
    std::optional<SeedFile> net;
    // Absent and empty differ: nullopt passes no network-config to CheckFiles at all, while an
    // empty string would be written and checked as an empty document. Since net starts out empty
    // on each call, a network-config that an earlier case of the same test wrote to the directory
    // is not picked up by a later case without one.
    if (network_config) {
      net = SeedFile{Write("network-config", *network_config), "network-config"};
    }
    std::vector<std::string> out;
    // The findings keep the order in which CheckFiles returns them, and the tests compare with
    // ElementsAreArray, which is sensitive to order. A change that reports the same findings in
    // another order therefore fails the tests. The SeedFile arguments are gone once the loop
    // starts, which does no harm, since a Finding owns its strings.
    for (const Finding& f : CheckFiles({Write("user-data", user_data), "user-data"}, net)) {
      out.push_back(Format(f));
    }
    return out;
  }
};

// One row of the tables that go through Check: the text of the two files and the complete output
// expected for them. The name is not part of the input; it shows up in the trace of a failing row.
struct Case {
  const char* name;
  std::string user_data;
  std::optional<std::string> network_config;
  // The full list of printed findings, in order. An empty list means that the seed must print
  // nothing, so a new warning that also hits one of the clean rows makes that row fail.
  std::vector<std::string> want;
};

// One physical entry around the given subnet lines.
std::string physical(const std::string& subnets) {
  return "version: 1\nconfig:\n  - type: physical\n    name: eth0\n"
         "    mac_address: \"52:54:00:12:34:56\"\n    subnets:\n" + subnets;
}

TEST_F(CheckTest, FindingsByClass) {
  const std::string ud = std::string("#cloud-config\nuser: alice\npassword: ") + kHash + "\n";
  const Case cases[] = {
      // ---- Clean seeds print nothing.
      {"only a header", "#cloud-config\n", std::nullopt, {}},
      {"everything read", ud + "fqdn: web1.example.org\npackage_upgrade: yes\n"
                          "ssh_authorized_keys:\n  - " + kKey + "\n",
       physical("      - type: static\n        address: 192.0.2.10\n"
                "        netmask: 255.255.255.0\n        gateway: 192.0.2.1\n"
                "      - type: dhcp6\n") +
           "  - type: nameserver\n    address: [192.0.2.53]\n    search: [example.org]\n",
       {}},
      {"locked password, key with options, yescrypt",
       "user: bob\npassword: \"!\"\nssh_authorized_keys:\n"
       "  - no-pty,from=\"192.0.2.0/24\" ssh-rsa AAAAB3NzaC1yc2E bob@host\n",
       std::nullopt, {}},
      {"yescrypt hash", "password: $y$j9T$F5Jx5fExrKuPp53xLKQ..1$X3DX6M94c7o.9agCG9G317fhZg9SqC.5i5rd.RhAtQ7\n",
       std::nullopt, {}},
      {"other tools' keys, with cloud-config keys deeper down",
       ud + "x-inventory:\n  users: [x]\n  hostname: y\n", std::nullopt, {}},

      // ---- The machine's name by hostname, and manage_etc_hosts.
      {"hostname alone, short or full", "hostname: web1\nmanage_etc_hosts: true\n",
       std::nullopt, {}},
      {"hostname beside the fqdn it is the short name of",
       "fqdn: web1.example.org\nhostname: web1\nmanage_etc_hosts: localhost\n", std::nullopt,
       {}},
      {"hostname beside another fqdn", "fqdn: web1.example.org\nhostname: db\n", std::nullopt,
       {"user-data:2: warning: hostname \"db\" is not applied; fqdn \"web1.example.org\" names "
        "the machine"}},
      {"hostname a pass refuses", "hostname: -n\n", std::nullopt,
       {"user-data:1: error: fqdn \"-n\": short name \"-n\" begins with \"-\""}},
      {"hostname not a host name", "hostname: web_1\n", std::nullopt,
       {"user-data:1: error: short name \"web_1\" holds a character other than an ASCII "
        "letter, a digit or \"-\""}},
      {"manage_etc_hosts of another word", "hostname: web1\nmanage_etc_hosts: sometimes\n",
       std::nullopt,
       {"user-data:2: warning: manage_etc_hosts \"sometimes\" is not true, false, localhost or "
        "template; a pass edits the 127.0.1.1 line of /etc/hosts as for true"}},

      // ---- Errors a pass stops on.
      {"YAML syntax", "user: [alice\n", std::nullopt,
       {"user-data:2: error: did not find expected ',' or ']'"}},
      {"wrong shape", "#cloud-config\nuser:\n  - alice\n", std::nullopt,
       {"user-data:3: error: cannot decode a sequence into text"}},
      {"boolean word", "package_upgrade: sure\n", std::nullopt,
       {"user-data:1: error: cannot decode \"sure\" into a boolean"}},
      {"version quoted", ud, "version: \"1\"\nconfig: []\n",
       {"network-config:1: error: cannot decode the quoted \"1\" into an integer"}},
      {"version quoted, the rest still checked", ud,
       "version: \"1\"\nconfig:\n  - type: physical\n    mac_address: 52:54:00:12:34\n"
       "    nmae: eth0\n",
       {"network-config:1: error: cannot decode the quoted \"1\" into an integer",
        "network-config:4: warning: mac_address \"52:54:00:12:34\" is not six hex pairs "
        "separated by \":\", such as 52:54:00:12:34:56; no interface will match it",
        "network-config:5: warning: unknown key \"nmae\" is ignored; did you mean \"name\"?"}},
      {"two values of the wrong shape, the rest still checked",
       "#cloud-config\npackage_upgrade: sure\nuser: [alice]\nfqdn: web1\nssh_authorised_keys: []\n",
       std::nullopt,
       {"user-data:2: error: cannot decode \"sure\" into a boolean",
        "user-data:3: error: cannot decode a sequence into text",
        "user-data:4: warning: fqdn \"web1\" has no dot; give the fully qualified name, such as "
        "web1.example.org",
        "user-data:5: warning: unknown key \"ssh_authorised_keys\" is ignored; did you mean "
        "\"ssh_authorized_keys\"?"}},
      {"not a mapping", "- user: alice\n", std::nullopt,
       {"user-data:1: error: cannot decode a sequence into a mapping"}},
      {"tab for indentation", "#cloud-config\nssh_authorized_keys:\n\t- a\n", std::nullopt,
       {"user-data:3: error: found character that cannot start any token; YAML does not "
        "allow tabs for indentation"}},
      {"tab after spaces", "fqdn: a.example.org\nx:\n  \ty: 1\n", std::nullopt,
       {"user-data:3: error: found character that cannot start any token; YAML does not "
        "allow tabs for indentation"}},
      {"nameserver address as one value", ud,
       "version: 1\nconfig:\n  - type: nameserver\n    address: 192.0.2.53\n", {}},

      // ---- Values a backend refuses.
      {"fqdn with a space", "fqdn: web1 example.org\n", std::nullopt,
       {"user-data:1: error: fqdn \"web1 example.org\" contains white space or a NUL byte"}},
      {"short name an option", "fqdn: -n.example.org\n", std::nullopt,
       {"user-data:1: error: fqdn \"-n.example.org\": short name \"-n\" begins with \"-\""}},
      {"write_files paths", "write_files:\n  - path: ../etc/x\n  - path: /a/../../etc/x\n"
       "  - path: /proc/sys/kernel/core_pattern\n  - path: /sys/x\n  - path: /etc/ok\n"
       "    owner: 'a:b:c'\n",
       std::nullopt,
       {"user-data:2: error: write_files entry 1: path \"../etc/x\" is not absolute",
        "user-data:3: error: write_files entry 2: path \"/a/../../etc/x\" holds \"..\"",
        "user-data:4: error: write_files entry 3: path \"/proc/sys/kernel/core_pattern\" is "
        "under /proc",
        "user-data:5: error: write_files entry 4: path \"/sys/x\" is under /sys",
        "user-data:6: error: write_files entry 5: owner \"a:b:c\" is not user:group or user"}},
      {"write_files content and mode", "write_files:\n  - path: /a\n    encoding: gzip\n"
       "    content: plain\n  - path: /b\n    permissions: '0999'\n",
       std::nullopt,
       {"user-data:4: error: write_files entry 1: content is not gzip data: incorrect header "
        "check"}},
      {"packages that would be options", "packages:\n  - curl\n  - --allow-unauthenticated\n"
       "  - [jq, '-1']\n",
       std::nullopt,
       {"user-data:3: error: packages entry 2: name \"--allow-unauthenticated\" is not a "
        "Debian package name (lower-case letters, digits, \"+\", \"-\" and \".\", beginning "
        "with a letter or digit, and an optional \":ARCH\")",
        "user-data:4: error: packages entry 3: version \"-1\" holds a character other than a "
        "letter, a digit and \".+~:_-\", or begins with \"-\""}},
      {"runcmd of another shape", "runcmd:\n  - [ls, {a: b}]\n", std::nullopt,
       {"user-data:2: error: cannot decode a mapping into text"}},
      {"user an option", "user: -oroot\n", std::nullopt,
       {"user-data:1: error: user \"-oroot\": a user name must not begin with \"-\""}},
      {"hash with a colon", "user: alice\npassword: \"$6$a:b$c\"\n", std::nullopt,
       {"user-data:2: warning: password begins like a crypt hash but is not one; a pass takes "
        "it for a password in clear text and hashes it (make a hash with mkpasswd or openssl "
        "passwd -6)"}},
      {"key of two lines", "ssh_authorized_keys:\n  - ok\n  - \"ssh-ed25519 AAAA\\nssh-rsa BBBB\"\n",
       std::nullopt,
       {"user-data:2: warning: ssh_authorized_keys entry 1 begins with \"ok\", not a key type; "
        "a line reads TYPE KEY [COMMENT], such as ssh-ed25519 AAAA... user@host",
        "user-data:3: error: ssh_authorized_keys entry 2 holds a line feed, a carriage return or "
        "a NUL byte"}},
      {"MAC address with a slash", ud,
       "version: 1\nconfig:\n  - type: physical\n    mac_address: ../../x\n",
       {"network-config:4: error: invalid MAC address \"../../x\": holds \"/\" or a NUL byte"}},
      {"name ending in a backslash", ud,
       "version: 1\nconfig:\n  - type: physical\n    mac_address: \"52:54:00:12:34:56\"\n"
       "    name: 'eth0\\'\n",
       {"network-config:5: error: invalid name \"eth0\\\\\": ends in a backslash"}},
      {"invalid netmask", ud,
       physical("      - type: static\n        address: 192.0.2.10\n        netmask: 255.255.0.x\n"),
       {"network-config:9: error: subnet 192.0.2.10: invalid netmask \"255.255.0.x\""}},
      {"invalid prefix", ud,
       physical("      - type: static6\n        address: 2001:db8::1\n        netmask: /64\n"),
       {"network-config:9: error: subnet 2001:db8::1: invalid netmask/prefix \"/64\""}},
      {"gateway with a line break", ud,
       physical("      - type: static\n        address: 192.0.2.10\n"
                "        gateway: \"192.0.2.1\\nDNS=x\"\n"),
       {"network-config:7: error: invalid gateway \"192.0.2.1\\nDNS=x\": holds a line feed, "
        "carriage return or NUL byte"}},
      {"search domain with a line break", ud,
       "version: 1\nconfig:\n  - type: nameserver\n    search: [\"a\\n[Match]\"]\n",
       {"network-config:3: error: invalid search domain \"a\\n[Match]\": holds a line feed, "
        "carriage return or NUL byte"}},
      {"no user-data", "", std::nullopt, {}},

      // ---- Warnings.
      {"misspelt key", ud + "ssh_authorised_keys:\n  - " + kKey + "\n", std::nullopt,
       {"user-data:4: warning: unknown key \"ssh_authorised_keys\" is ignored; did you mean "
        "\"ssh_authorized_keys\"?"}},
      {"key in another case and with a dash", "FQDN: a.example.org\npackage-upgrade: true\n",
       std::nullopt,
       {"user-data:1: warning: unknown key \"FQDN\" is ignored; did you mean \"fqdn\"?",
        "user-data:2: warning: unknown key \"package-upgrade\" is ignored; did you mean "
        "\"package_upgrade\"?"}},
      {"users list, read", "#cloud-config\nusers:\n  - name: alice\n", std::nullopt, {}},
      {"users: [default] beside user", "user: alice\nusers: [default]\n", std::nullopt, {}},
      {"sudo rule with a line feed",
       "users:\n  - name: alice\n    sudo: \"ALL=(ALL) ALL\\nALL ALL=(ALL) NOPASSWD:ALL\"\n",
       std::nullopt,
       {"user-data:3: error: user alice: sudo rule 1 holds a line feed or another control "
        "character; a rule is one line"}},
      {"group spelt as an option", "users:\n  - name: alice\n    groups: [adm, \"-r\"]\n",
       std::nullopt,
       {"user-data:3: error: user alice: group \"-r\" is not a group name; use letters, "
        "digits, \".\", \"_\" and \"-\", not \"-\" first"}},
      {"groups as a mapping", "users:\n  - name: alice\n    groups: {adm: x}\n", std::nullopt,
       {"user-data:3: error: cannot decode a mapping into a list"}},
      {"clear text in passwd", "users:\n  - name: alice\n    passwd: hunter2\n", std::nullopt,
       {"user-data:3: warning: users entry passwd is clear text, not a crypt hash; a pass "
        "hashes it at boot, but the seed holds the password in clear: give a crypt hash "
        "(mkpasswd) or put it in plain_text_passwd"}},
      {"an entry key no pass reads", "users:\n  - name: alice\n    expiredate: 2030-01-01\n",
       std::nullopt,
       {"user-data:3: warning: users entry key \"expiredate\" is not read by bootwright; an "
        "account reads name, gecos, homedir, shell, uid, primary_group, system, "
        "no_create_home, groups, sudo, lock_passwd, passwd, hashed_passwd, plain_text_passwd "
        "and ssh_authorized_keys"}},
      {"a random password", "chpasswd:\n  list: [\"root:RANDOM\"]\n", std::nullopt,
       {"user-data:2: warning: chpasswd: a random password for root is not supported; a pass "
        "leaves that password as it is"}},
      {"every hash form", std::string("users:\n") +
           "  - {name: a, passwd: \"$1$fbUbY/GK$6k/HOv/81jJhp6iTEo7Sz0\"}\n"
           "  - {name: b, passwd: \"$5$rounds=1000$e7tZ2d0vDN058fuS$y.QjEr7.F3.4fMF8lRCaBtGSo4t7m1flfmrtgfM8YaC\"}\n"
           "  - {name: c, passwd: \"$2b$05$qcyUaCvtXH9mn6wsvgtdWu2nN79jveojuwM6cmxwcpZYZ7SJjn1RO\"}\n"
           "  - {name: d, passwd: \"$y$j9T$210/2EA8TqKp49SoH56Qo0$FtDpvu4MfIVWOjICkDgoIm/Vv7n5wuwjFgIyOYT3HT/\"}\n"
           "  - {name: e, passwd: \"$gy$j9T$aILEmptlp.GelkSnBN.vT/$Gg9QUfzIDN3GZdMYF6oFLcsVhgL8rFqL8XwHwmz9Xm/\"}\n"
           "  - {name: f, hashed_passwd: \"!$6$salt$abc\"}\n",
       std::nullopt, {}},
      {"cloud-config key without a hint", ud + "bootcmd: [reboot]\n", std::nullopt,
       {"user-data:4: warning: cloud-config key \"bootcmd\" is not read by bootwright; "
        "bootwright reads only chpasswd, fqdn, hostname, manage_etc_hosts, package_update, "
        "package_upgrade, packages, password, runcmd, ssh_authorized_keys, ssh_pwauth, user, users "
        "and write_files"}},
      {"user name useradd refuses", "user: ../alice\n", std::nullopt,
       {"user-data:1: warning: user \"../alice\" is not a name useradd accepts, so a pass "
        "stops unless the account exists; use letters, digits, \".\", \"_\" and \"-\", not "
        "digits only"}},
      {"user name of digits", "user: 1000\n", std::nullopt,
       {"user-data:1: warning: user \"1000\" is not a name useradd accepts, so a pass stops "
        "unless the account exists; use letters, digits, \".\", \"_\" and \"-\", not digits "
        "only"}},
      // password takes clear text: a pass hashes it at boot.
      {"clear-text password", "user: alice\npassword: hunter2\n", std::nullopt, {}},
      {"clear-text password of symbols", "password: \"pa$$w0rd!\"\n", std::nullopt, {}},
      {"SHA-256 and MD5 hashes", "password: $5$t0hJR11KgzeRf4IT$YpQXRCVhGgupUehAMNlXfzgUq8DJfz.TExIzi50xJb/\n",
       std::nullopt, {}},
      {"MD5 hash", "password: $1$fbUbY/GK$6k/HOv/81jJhp6iTEo7Sz0\n", std::nullopt, {}},
      {"DES hash", "password: ab01FAX.bQRSU\n", std::nullopt,
       {"user-data:1: warning: password is a DES crypt hash, which current systems may refuse; "
        "a pass hands it to chpasswd -e as a crypt hash, which locks the account (make one with "
        "mkpasswd or openssl passwd -6)"}},
      {"key without a type", "ssh_authorized_keys:\n  - AAAAC3NzaC1lZDI1NTE5 a@b\n", std::nullopt,
       {"user-data:2: warning: ssh_authorized_keys entry 1 begins with \"AAAAC3NzaC1lZDI1NTE5\", "
        "not a key type; a line reads TYPE KEY [COMMENT], such as ssh-ed25519 AAAA... user@host"}},
      {"fqdn without a dot", "fqdn: web1\n", std::nullopt,
       {"user-data:1: warning: fqdn \"web1\" has no dot; give the fully qualified name, such as "
        "web1.example.org"}},
      {"fqdn not a host name", "fqdn: web1.ex_ample.org\n", std::nullopt,
       {"user-data:1: warning: fqdn \"web1.ex_ample.org\" is not a valid host name; use "
        "letters, digits and \"-\" in dot-separated labels"}},
      {"short name the pass refuses", "fqdn: web_1.example.org\n", std::nullopt,
       {"user-data:1: error: short name \"web_1\" holds a character other than an ASCII "
        "letter, a digit or \"-\""}},
      {"version 2, read", ud, "version: 2\nethernets:\n  eth0:\n    dhcp4: true\n", {}},
      {"no version", ud, "config: []\n",
       {"network-config:1: warning: no version: a pass reads version 1 (a config list) and "
        "version 2 (ethernets); this document is read as version 1"}},
      {"wrapped in network, read", ud, "network:\n  version: 1\n  config: []\n", {}},
      {"network beside version, not read", ud, "version: 1\nnetwork:\n  config: []\n",
       {"network-config:2: warning: network-config is wrapped in \"network:\", so a pass reads "
        "no interfaces; put version and config at the top level"}},
      {"physical without mac_address: matched by its name", ud,
       "version: 1\nconfig:\n  - type: physical\n    name: eth0\n"
       "    subnets: [{type: static, address: 192.0.2.10/24}]\n",
       {}},
      {"physical without mac_address and name", ud,
       "version: 1\nconfig:\n  - type: physical\n  - {type: physical, name: \"en%d\"}\n",
       {"network-config:3: warning: physical entry is not applied: it has neither mac_address "
        "nor name",
        "network-config:4: warning: physical entry en%d is not applied: it has no mac_address, "
        "and its name \"en%d\" is not an interface name (1 to 15 bytes of printable ASCII "
        "other than space, \":\", \"/\" and \"%\", not \".\" or \"..\", not digits only)"}},
      {"two entries matching one name", ud,
       "version: 1\nconfig:\n  - {type: physical, name: eth0}\n  - {type: physical, name: eth0}\n",
       {"network-config:4: warning: name \"eth0\" is also matched by the entry at line 3; both "
        "write the same unit file and the last wins"}},
      {"CIDR address with a netmask too", ud,
       "version: 1\nconfig:\n  - type: physical\n    name: eth0\n"
       "    subnets: [{type: static, address: 192.0.2.10/24, netmask: 255.255.255.0}]\n",
       {"network-config:5: error: subnet 192.0.2.10/24: the address has a prefix, and netmask "
        "\"255.255.255.0\" gives another; give the prefix in one place"}},
      {"keys beside config", ud,
       "version: 1\nconfig:\n  - {type: physical, name: eth0}\nname: eth1\n",
       {"network-config:4: warning: name beside config is not applied; an entry's keys go in "
        "an item of config, indented under its \"- type:\""}},
      {"MAC address not six pairs", ud,
       "version: 1\nconfig:\n  - type: physical\n    mac_address: 52:54:00:12:34\n",
       {"network-config:4: warning: mac_address \"52:54:00:12:34\" is not six hex pairs "
        "separated by \":\", such as 52:54:00:12:34:56; no interface will match it"}},
      {"same MAC address twice", ud,
       "version: 1\nconfig:\n  - type: physical\n    mac_address: 52:54:00:aa:bb:cc\n"
       "  - type: physical\n    mac_address: 52:54:00:AA:BB:CC\n",
       {"network-config:6: warning: mac_address \"52:54:00:AA:BB:CC\" is also the MAC address "
        "of the entry at line 4; both write the same unit files and the last wins"}},
      {"subnet type unknown", ud, physical("      - type: ipv6_dhcpv6-stateless\n"),
       {"network-config:7: warning: subnet type \"ipv6_dhcpv6-stateless\" is not rendered; "
        "use dhcp, dhcp4, dhcp6, static or static6"}},
      {"subnet type ipv6_slaac", ud, physical("      - type: ipv6_slaac\n"), {}},
      {"static subnet without address", ud, physical("      - type: static\n"),
       {"network-config:7: warning: static subnet without address; its .network file gets "
        "the address \"/32\", which systemd-networkd rejects"}},
      {"misspelt entry and subnet keys", ud,
       physical("      - type: static\n        address: 192.0.2.10\n        netmsk: 24\n"),
       {"network-config:9: warning: unknown key \"netmsk\" is ignored; did you mean "
        "\"netmask\"?"}},
  };
  // The rows share one temporary directory and reuse the same file names, so the text of a row
  // must replace that of the row before. Nothing else passes between them, and rows can be added
  // or moved without touching their neighbours.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // EXPECT rather than ASSERT, so one failing row does not hide the results of those after it.
    // The trace set above lives until the end of the loop body and so names just the row that
    // failed.
    EXPECT_THAT(Check(c.user_data, c.network_config), ElementsAreArray(c.want));
  }
}

// A version 2 document: checked as a pass reads it. Every key it does not
// apply is a warning (a misspelt one with its suggestion), every value it
// refuses an error, and its entries get the checks of version 1's.
TEST_F(CheckTest, Version2) {
  // Two clean lines without a password. The rows below vary network-config alone, so each expected
  // line begins with that file's name; one that began with user-data would mean that this text is
  // no longer clean.
  const std::string ud = "#cloud-config\nuser: alice\n";
  const Case cases[] = {
      {"clean: by MAC address and by name, wrapped", ud,
       R"(network:
  version: 2
  renderer: networkd
  ethernets:
    lan:
      match: {macaddress: "52:54:00:12:34:56"}
      set-name: lan0
      addresses: [192.0.2.10/24, "2001:db8::10/64"]
      routes: [{to: default, via: 192.0.2.1}]
      nameservers: {addresses: [192.0.2.53], search: [example.test]}
    ens8:
      dhcp4: true
)",
       {}},
      {"what is not applied", ud,
       R"(version: 2
renderer: NetworkManager
bonds: {bond0: {interfaces: [ens3]}}
ethernets:
  ens3:
    mtu: 9000
    match: {driver: virtio_net}
    routes:
      - {to: 10.0.0.0/8, via: 192.0.2.254}
)",
       {"network-config:2: warning: renderer NetworkManager is not applied; a pass writes "
        "systemd-networkd files",
        "network-config:3: warning: bonds is not applied; a pass configures ethernets only",
        "network-config:9: warning: ethernets.ens3.routes: the route to 10.0.0.0/8 is not "
        "applied; a pass applies default routes only"}},
      {"misspelt keys get a suggestion, other unknown keys are named", ud,
       R"(version: 2
ethernet: {}
ethernets:
  lan:
    match: {macadress: "52:54:00:12:34:56"}
    set_name: lan0
    dhcp-4: true
    frobnicate: 1
    nameservers: {adresses: [192.0.2.53]}
)",
       {"network-config:2: warning: unknown key \"ethernet\" is ignored; did you mean "
        "\"ethernets\"?",
        "network-config:4: warning: ethernets.lan is not applied: its match has neither "
        "macaddress nor name",
        "network-config:5: warning: unknown key \"macadress\" is ignored; did you mean "
        "\"macaddress\"?",
        "network-config:6: warning: unknown key \"set_name\" is ignored; did you mean "
        "\"set-name\"?",
        "network-config:7: warning: unknown key \"dhcp-4\" is ignored; did you mean \"dhcp4\"?",
        "network-config:8: warning: unknown key frobnicate in ethernets.lan is not applied",
        "network-config:9: warning: unknown key \"adresses\" is ignored; did you mean "
        "\"addresses\"?"}},
      {"every value of the wrong shape", ud,
       "version: 2\nethernets:\n  lan:\n    dhcp4: maybe\n    addresses: 192.0.2.10/24\n"
       "  wan:\n    match: {macaddress: [x]}\n",
       {"network-config:4: error: cannot decode \"maybe\" into a boolean",
        "network-config:5: error: cannot decode a scalar into a list",
        "network-config:7: error: cannot decode a sequence into text"}},
      {"MAC addresses and names", ud,
       R"(version: 2
ethernets:
  a:
    match: {macaddress: "52:54:00:12:34"}
  b:
    match: {macaddress: "52:54:00:aa:bb:cc"}
    set-name: "lan0\nMTUBytes=1"
  c:
    match: {macaddress: "52:54:00:AA:BB:CC"}
  d:
    match: {macaddress: "../x"}
  e/f: {}
  ens8: {}
  g:
    match: {name: ens8}
)",
       {"network-config:3: warning: ethernets.a is not applied: its macaddress "
        "\"52:54:00:12:34\" is not six hex pairs separated by \":\" (or all by \"-\"), such "
        "as 52:54:00:12:34:56",
        "network-config:7: warning: ethernets.b.set-name \"lan0\\nMTUBytes=1\" is not "
        "applied; udevd gives no interface that name (1 to 15 bytes of printable ASCII other "
        "than space, \":\", \"/\" and \"%\", not \".\" or \"..\", not digits only)",
        "network-config:9: warning: macaddress \"52:54:00:AA:BB:CC\" is also the MAC address "
        "of the entry at line 6; both write the same unit files and the last wins",
        "network-config:10: warning: ethernets.d is not applied: its macaddress \"../x\" is "
        "not six hex pairs separated by \":\" (or all by \"-\"), such as 52:54:00:12:34:56",
        "network-config:12: warning: ethernets.e/f is not applied: the name \"e/f\" is not one "
        "systemd-networkd matches (1 to 15 bytes of printable ASCII other than space, \":\", "
        "\"/\" and \"%\", not \".\" or \"..\", not digits only)",
        "network-config:15: warning: name \"ens8\" is also matched by the entry at line 13; "
        "both write the same unit file and the last wins"}},
      {"prefixes and name servers", ud,
       R"(version: 2
ethernets:
  lan:
    addresses:
      - 192.0.2.10/33
      - 192.0.2.11/abc
    nameservers:
      search: ["a\n[Match]"]
)",
       {"network-config:5: warning: subnet 192.0.2.10: netmask \"33\" gives the prefix 33, "
        "outside 0 to 32 for an IPv4 address, so its .network file gets the address "
        "\"192.0.2.10/33\", which systemd-networkd rejects",
        "network-config:6: error: subnet 192.0.2.11: invalid netmask/prefix \"abc\"",
        "network-config:7: error: invalid search domain \"a\\n[Match]\": holds a line feed, "
        "carriage return or NUL byte"}},
      // ---- What the review found check silent on.
      {"7: configuration disabled", ud, "network: {config: disabled}\n", {}},
      {"8: version 1 with ethernets", ud, "version: 1\nethernets:\n  eth0: {dhcp4: true}\n",
       {"network-config:2: warning: ethernets is not applied; it is a key of version 2, and "
        "this document is version 1"}},
      {"8: addresses a pass writes but networkd ignores or reads otherwise", ud,
       R"(version: 2
ethernets:
  bw0:
    addresses: ["fe80::2%bw0/64", 192.0.2.10, foo/24, 10.0.0.300/24, "2001:db8::1"]
)",
       {"network-config:4: warning: subnet fe80::2%bw0: the address \"fe80::2%bw0\" has a zone "
        "id, which systemd-networkd does not read in Address=; give the address without it",
        "network-config:4: warning: subnet 192.0.2.10: the address has no prefix length, so "
        "its .network file gets \"192.0.2.10/32\"; give it as 192.0.2.10/24 or the like",
        "network-config:4: warning: subnet foo: \"foo\" is not an IP address, so "
        "systemd-networkd ignores its [Address] section",
        "network-config:4: warning: subnet 10.0.0.300: \"10.0.0.300\" is not an IP address, so "
        "systemd-networkd ignores its [Address] section",
        "network-config:4: warning: subnet 2001:db8::1: the address has no prefix length, so "
        "its .network file gets \"2001:db8::1/64\"; give it as 2001:db8::1/64 or the like"}},
      {"beside the wrapper; another version", ud,
       "network:\n  version: 3\n  config: []\nversion_: 2\n",
       {"network-config:2: warning: version 3: a pass reads version 1 (a config list) and "
        "version 2 (ethernets); this document is read as version 1",
        "network-config:4: warning: version_ beside network is not read"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The match is exact in both directions: a finding too many fails a row as much as one that is
    // absent. So the row with mtu: 9000 and a match on driver also states that those two keys draw
    // no finding, though neither is mentioned in its list.
    EXPECT_THAT(Check(c.user_data, c.network_config), ElementsAreArray(c.want));
  }
}

// The prefix a pass writes into Address=: an error where a pass refuses the
// subnet or writes a prefix that puts every address on-link, a warning where
// it writes an address that systemd-networkd rejects.
TEST_F(CheckTest, Prefixes) {
  // The same two clean lines as for version 2, so that what remains to report comes from the one
  // subnet of each row.
  const std::string ud = "#cloud-config\nuser: alice\n";
  struct {
    const char* name;
    std::string type, address, netmask;
    std::vector<std::string> want;
  } const cases[] = {
      // ---- As meant.
      {"dotted netmask", "static", "192.0.2.10", "255.255.255.0", {}},
      {"prefix length", "static", "192.0.2.10", "24", {}},
      {"longest IPv4 prefix", "static", "192.0.2.10", "32", {}},
      {"all of IPv4", "static", "192.0.2.10", "0.0.0.0", {}},
      {"longest IPv6 prefix", "static6", "2001:db8::1", "128", {}},

      // ---- A pass refuses the subnet.
      {"own prefix and a netmask a pass cannot read", "static", "192.0.2.10/24", "/24",
       {"network-config:9: error: subnet 192.0.2.10/24: the address has a prefix, and netmask "
        "\"/24\" gives another; give the prefix in one place"}},
      {"prefix beyond any integer", "static", "192.0.2.10", "99999999999999999999",
       {"network-config:9: error: subnet 192.0.2.10: invalid netmask/prefix "
        "\"99999999999999999999\""}},

      // ---- A pass writes prefix 0: every IPv4 address on-link.
      {"netmask not contiguous", "static", "192.0.2.10", "255.0.255.0",
       {"network-config:9: error: subnet 192.0.2.10: netmask \"255.0.255.0\" is not "
        "contiguous, so its .network file gets the address \"192.0.2.10/0\", which puts "
        "every IPv4 address on-link; give the prefix length, such as 24 for 255.255.255.0"}},
      {"IPv4-mapped netmask not contiguous", "static", "192.0.2.10", "::ffff:255.255.0.255",
       {"network-config:9: error: subnet 192.0.2.10: netmask \"::ffff:255.255.0.255\" is not "
        "contiguous, so its .network file gets the address \"192.0.2.10/0\", which puts "
        "every IPv4 address on-link; give the prefix length, such as 24 for 255.255.255.0"}},

      // ---- A pass writes an address that systemd-networkd rejects.
      {"own prefix and a netmask", "static", "192.0.2.10/24", "255.255.255.0",
       {"network-config:9: error: subnet 192.0.2.10/24: the address has a prefix, and netmask "
        "\"255.255.255.0\" gives another; give the prefix in one place"}},
      {"IPv4 prefix above 32", "static", "192.0.2.10", "33",
       {"network-config:9: warning: subnet 192.0.2.10: netmask \"33\" gives the prefix 33, "
        "outside 0 to 32 for an IPv4 address, so its .network file gets the address "
        "\"192.0.2.10/33\", which systemd-networkd rejects"}},
      {"IPv6 length on an IPv4 address", "static6", "192.0.2.10", "64",
       {"network-config:9: warning: subnet 192.0.2.10: netmask \"64\" gives the prefix 64, "
        "outside 0 to 32 for an IPv4 address, so its .network file gets the address "
        "\"192.0.2.10/64\", which systemd-networkd rejects"}},
      {"IPv6 prefix above 128", "static6", "2001:db8::1", "129",
       {"network-config:9: warning: subnet 2001:db8::1: netmask \"129\" gives the prefix 129, "
        "outside 0 to 128 for an IPv6 address, so its .network file gets the address "
        "\"2001:db8::1/129\", which systemd-networkd rejects"}},
      {"negative prefix", "static", "192.0.2.10", "-8",
       {"network-config:9: warning: subnet 192.0.2.10: netmask \"-8\" gives the prefix -8, "
        "outside 0 to 32 for an IPv4 address, so its .network file gets the address "
        "\"192.0.2.10/-8\", which systemd-networkd rejects"}},
      {"own prefix and one above 32", "static", "192.0.2.10/24", "40",
       {"network-config:9: error: subnet 192.0.2.10/24: the address has a prefix, and netmask "
        "\"40\" gives another; give the prefix in one place"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string subnet = "      - type: " + c.type + "\n        address: \"" + c.address + "\"\n";
    if (!c.netmask.empty()) subnet += "        netmask: \"" + c.netmask + "\"\n";
    EXPECT_THAT(Check(ud, physical(subnet)), ElementsAreArray(c.want));
  }
}

// A user-data that does not exist is an error, since a pass stops without it, while one that
// exists but is empty gives no finding, as the row "no user-data" of FindingsByClass has it. No
// line is known for an absent file, so the finding reads FILE: error: without a number. The path
// and the shown name differ here, and the message must use the shown one.
TEST_F(CheckTest, MissingUserData) {
  std::vector<std::string> got;
  for (const Finding& f : CheckFiles({Path("none"), "seed/user-data"}, std::nullopt)) {
    got.push_back(Format(f));
  }
  EXPECT_THAT(got, ElementsAreArray(
                       {"seed/user-data: error: missing; a pass needs user-data and stops "
                        "without it"}));
}

// A file that cannot be read, named as it is found: the path in the message
// stands once for the shown name, also when the two are the same text (it
// was replaced by itself for ever).
TEST_F(CheckTest, UnreadableFiles) {
  // A directory in place of the file gives a read error that does not depend on who runs the test:
  // removing the read permission would not stop root, but reading a directory fails with "Is a
  // directory" for root as well. The file exists, so this is not the "missing" finding of the test
  // above.
  const std::string dir = Path("user-data");
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  // The first round shows the file under its real path, so the text to replace and its replacement
  // are equal; a loop that searches again from the start would find it for ever. The second shows
  // it as seed/user-data, and there the temporary path must be gone from the message. Both
  // elements have to be std::string, as a braced list in a range-for needs one type.
  for (const std::string& shown : {dir, std::string("seed/user-data")}) {
    SCOPED_TRACE(shown);
    std::vector<std::string> got;
    for (const Finding& f : CheckFiles({dir, shown}, std::nullopt)) got.push_back(Format(f));
    // The shown name is expected three times: in front as the file of the finding, after "reading
    // user-data", and in the text of the failed read. The finding has no line, as nothing was
    // parsed.
    EXPECT_THAT(got, ElementsAreArray({shown + ": error: reading user-data " + shown +
                                       ": read " + shown + ": Is a directory"}));
  }
}

// Seeds as people write them: the sample seed, and cloud-config files with
// comments and keys that bootwright does not read.
TEST_F(CheckTest, RealisticSeeds) {
  // BW_SOURCE_DIR has to be a string literal from the build, as it is joined to the next literal
  // at compile time. The sample is read from the source tree, so an edit to it is checked by this
  // test too.
  const std::string sample = BW_SOURCE_DIR "/examples/seed/";
  // The sample must pass without a single warning, not just without errors. The empty vector is
  // spelled with its type because ElementsAreArray cannot deduce an element type from empty
  // braces.
  EXPECT_THAT(Check(testing::ReadText(sample + "user-data"),
                    testing::ReadText(sample + "network-config")),
              ElementsAreArray(std::vector<std::string>{}));

  const Case cases[] = {
      {"a laptop user's first seed",
       R"(#cloud-config
# my dev VM
hostname: devbox
users:
  - default
  - name: alice
    sudo: ALL=(ALL) NOPASSWD:ALL
    ssh_authorized_keys:
      - ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIMmYGvOH5GBpYyb0zyWzVQ5QlJ0Z3p0SBwVvN0U6uEWt alice@laptop
package_update: true
packages: [git, vim]
)",
       std::nullopt,
       {}},
      {"a bootwright seed with extras for other tools",
       std::string(R"(#cloud-config
## template: jinja
fqdn: db1.internal.example.com   # the database host
user: postgres-admin
password: )") + kHash + R"(
ssh_authorized_keys:
  # the admins
  - ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTY= ops@bastion
timezone: Europe/Berlin
write_files:
  - path: /etc/motd
    content: |
      hello
)",
       std::nullopt,
       {"user-data:9: warning: cloud-config key \"timezone\" is not read by bootwright; "
        "bootwright reads only chpasswd, fqdn, hostname, manage_etc_hosts, package_update, "
        "package_upgrade, packages, password, runcmd, ssh_authorized_keys, ssh_pwauth, user, users "
        "and write_files"}},
      {"British spelling and a clear-text password",
       R"(#cloud-config
fqdn: build.example.net
user: ci
password: changeme
ssh_authorised_keys:
  - ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQC7 ci@jenkins
)",
       std::nullopt,
       {"user-data:5: warning: unknown key \"ssh_authorised_keys\" is ignored; did you mean "
        "\"ssh_authorized_keys\"?"}},
      {"chpasswd and a netplan network-config",
       R"(#cloud-config
user: ubuntu
chpasswd:
  expire: false
  users:
    - {name: ubuntu, password: ubuntu, type: text}
ssh_pwauth: true
)",
       R"(network:
  version: 2
  ethernets:
    enp1s0:
      dhcp4: true
)",
       {}},
      // The virtualisation manager's seed passes --strict.
      {"the virtualisation manager's seed",
       R"(#cloud-config
hostname: vm1
manage_etc_hosts: true
fqdn: vm1.example.org
user: admin
password: $5$t0hJR11KgzeRf4IT$YpQXRCVhGgupUehAMNlXfzgUq8DJfz.TExIzi50xJb/
ssh_authorized_keys:
  - ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIMmYGvOH5GBpYyb0zyWzVQ5QlJ0Z3p0SBwVvN0U6uEWt admin@host
chpasswd:
  expire: False
users:
  - default
package_upgrade: true
)",
       std::nullopt,
       {}},
      {"a static interface copied from a wiki page",
       "#cloud-config\nfqdn: router.lan.example.org\nuser: admin\n",
       R"(# v1 layout
version: 1
config:
  - type: physical
    name: wan0
    mac_address: 52-54-00-12-34-56
    subnets:
      - type: static
        address: 203.0.113.7/24
      - type: manual
  - type: physical
    name: lan0
    subnets:
      - type: dhcp
  - type: nameserver
    address:
      - 1.1.1.1
)",
       {"network-config:6: warning: mac_address \"52-54-00-12-34-56\" is not six hex pairs "
        "separated by \":\", such as 52:54:00:12:34:56; no interface will match it",
        "network-config:10: warning: subnet type \"manual\" is not rendered; use dhcp, dhcp4, "
        "dhcp6, static or static6"}},
  };
  // The rows without findings matter as much as the others, since they hold combinations people do
  // write: a hostname without a dot is fine where an fqdn without one is warned about, hostname
  // vm1 agrees with fqdn vm1.example.org, and a clear-text password is accepted in both password
  // and chpasswd.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(Check(c.user_data, c.network_config), ElementsAreArray(c.want));
  }
}

// meta-data as a pass reads it: its local-hostname names the machine only
// when user-data does not, and is checked then as a pass would take it.
TEST_F(CheckTest, MetaData) {
  // Hides the Case of the file within this test. It has meta_data where the other has
  // network_config, and both texts are present in each row.
  struct Case {
    const char* name;
    const char* user_data;
    const char* meta_data;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"a good name", "user: alice\n", "instance-id: i-1\nlocal-hostname: vm1\n", {}},
      {"a name a pass refuses", "user: alice\n", "instance-id: i-1\nlocal-hostname: vm_1\n",
       {"meta-data:2: error: short name \"vm_1\" holds a character other than an ASCII "
        "letter, a digit or \"-\""}},
      {"user-data names the machine", "hostname: web\n", "local-hostname: vm_1\n", {}},
      {"not YAML", "user: alice\n", "local-hostname: [\n",
       {"meta-data:2: error: did not find expected node content"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    // Calls CheckFiles directly, since Check passes no meta-data. Network-config is left out, so a
    // finding can come from these two files only, and the name in front tells which of them it
    // was.
    for (const Finding& f :
         CheckFiles({Write("user-data", c.user_data), "user-data"}, std::nullopt,
                    SeedFile{Write("meta-data", c.meta_data), "meta-data"})) {
      got.push_back(Format(f));
    }
    EXPECT_THAT(got, ElementsAreArray(c.want));
  }
}

// The label a pass finds the drive by: a FAT image without it is never
// found; an ISO image is, in a CD drive.
TEST_F(CheckTest, Labels) {
  // The content is clean, with a dot in the fqdn, so that the label is the only thing left to
  // report. The same file goes into both images.
  Write("user-data", "fqdn: a.example.org\n");
  const std::string fat = Path("plain.img"), iso = Path("other.iso");
  // The FAT image gets no -n option and so no label of its own; the ISO image gets config-2, a
  // label that is present but not one a pass looks for. Joliet and Rock Ridge keep the name
  // user-data as it is, which plain ISO 9660 names would not. The sbin directories are added
  // because mkfs.fat often lives there, outside the PATH of an ordinary user.
  const std::string make =
      "PATH=$PATH:/usr/sbin:/sbin; mkfs.fat -C " + fat + " 1024 >/dev/null && "
      "MTOOLS_SKIP_CHECK=1 mcopy -i " + fat + " " + Path("user-data") + " ::/user-data && "
      "genisoimage -quiet -output " + iso + " -volid config-2 -joliet -rock " + Path("user-data");
  // The commands are joined with &&, so the status is 0 only if each of them worked. A machine
  // without mkfs.fat, mcopy or genisoimage fails the test here, with the command line in the
  // output, and does not skip it.
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  // The label is listed on its own and again within the expected finding, so that a label read
  // wrongly from the image can be told from a wrong judgement of a label read well. The severities
  // differ: an error for the FAT image, a warning for the ISO image.
  struct {
    std::string path;
    std::string label;
    std::vector<std::string> want;
  } const cases[] = {
      {fat, "", {fat + ": error: volume label \"\": a pass looks for the label cidata or CIDATA"}},
      {iso, "config-2",
       {iso + ": warning: volume label \"config-2\": a pass looks for the label cidata or "
              "CIDATA (or a CD drive, /dev/sr0 or /dev/sr1)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto seed = OpenSeed(c.path);
    // Stops the test if the image does not open, since seed is dereferenced below. The message of
    // the error is printed, as it tells more than the failed condition.
    ASSERT_TRUE(seed) << seed.error().message();
    EXPECT_EQ(seed->label, c.label);
    std::vector<std::string> got;
    // Goes through CheckSeed, not CheckFiles, because only the former knows the label. A finding
    // about the label is named after the image path and has no line, as it concerns no file within
    // the image.
    for (const Finding& f : CheckSeed(*seed)) got.push_back(Format(f));
    EXPECT_THAT(got, ElementsAreArray(c.want));
  }
}

// Tests the rule for hashes without files, so a plain TEST is enough. The text of the warnings for
// near misses is tested in FindingsByClass, which also shows that a password that is no hash can
// still be accepted without a finding, as clear text.
TEST(HashTest, CryptHashes) {
  // What counts is the form of the prefix and settings, not a digest of the right length:
  // $y$j9T$abc$def passes with a short one, while $6 alone, without salt, does not. A leading !
  // marks a locked password, so !, !! and ! before a hash count as hashes. The old DES form
  // ab01FAX.bQRSU does not, though crypt can make it; FindingsByClass expects a warning of its own
  // for it.
  struct {
    const char* password;
    bool hash;
  } const cases[] = {
      {kHash, true}, {"$y$j9T$abc$def", true}, {"!", true}, {"*", true},
      {"!$6$salt$hash", true}, {"!!", true}, {"secret", false}, {"$6", false},
      {"ab01FAX.bQRSU", false}, {"correct horse", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    // Declared within the loop so that each row starts with an empty text. It is printed only when
    // a row fails, to show what the password was taken for; its wording is not compared here.
    std::string why;
    EXPECT_EQ(isCryptHash(c.password, &why), c.hash) << why;
  }
}

}  // namespace
}  // namespace bootwright::seed
