// SPDX-License-Identifier: Apache-2.0
#include "internal/seed/check.h"

#include <crypt.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <span>
#include <string_view>
#include <unordered_map>

#include "internal/backend/network/checks.h"
#include "internal/backend/network/prefix.h"
#include "internal/backend/network/units.h"
#include "internal/backend/system/builtin.h"
#include "internal/backend/system/write_files.h"
#include "internal/cloudinit/actions.h"
#include "internal/backend/user/builtin.h"
#include "internal/cloudinit/hostname.h"
#include "internal/cloudinit/metadata.h"
#include "internal/cloudinit/network.h"
#include "internal/cloudinit/network_v1.h"
#include "internal/cloudinit/passwords.h"
#include "internal/cloudinit/seed_file.h"
#include "internal/cloudinit/userdata.h"
#include "internal/config/config.h"
#include "internal/platform/ip.h"
#include "internal/platform/path.h"
#include "internal/platform/quote.h"
#include "internal/platform/root.h"
#include "internal/platform/sha256.h"
#include "internal/platform/unicode.h"
#include "internal/seed/check_accounts.h"
#include "internal/seed/check_internal.h"
#include "internal/seed/render_internal.h"
#include "internal/yaml/yaml.h"

namespace bootwright::seed {

using cloudinit::NetworkConfig;
using cloudinit::NetworkEntry;
using cloudinit::Subnet;
using cloudinit::UserData;
using platform::Quote;

namespace {

// ---- Keys ------------------------------------------------------------------

constexpr std::string_view kReadKeys =
    "bootwright reads only chpasswd, fqdn, hostname, manage_etc_hosts, package_update, "
    "package_upgrade, packages, password, runcmd, ssh_authorized_keys, ssh_pwauth, user, users "
    "and write_files";

// Cloud-config keys that bootwright does not read, with what to write
// instead where there is something.
struct Unread {
  std::string_view key;
  std::string_view hint;
};
constexpr Unread kUnread[] = {
    {"groups", "a users entry's groups are created when missing"},
    {"passwd", "it belongs in a users entry, or in user given as a mapping"},
    {"plain_text_passwd", "it belongs in a users entry, or in user given as a mapping"},
    {"hashed_passwd", "it belongs in a users entry, or in user given as a mapping"},
    {"lock_passwd", "it belongs in a users entry, or in user given as a mapping"},
    {"ssh_keys", "put public keys in ssh_authorized_keys"},
    {"ssh_import_id", "put public keys in ssh_authorized_keys"},
    {"ssh_deletekeys", ""},
    {"ssh_genkeytypes", ""},
    {"disable_root", ""},
    {"preserve_hostname", ""},
    {"prefer_fqdn_over_hostname", ""},
    {"package_reboot_if_required", ""},
    {"apt", ""},
    {"bootcmd", ""},
    {"timezone", ""},
    {"locale", ""},
    {"keyboard", ""},
    {"ntp", ""},
    {"mounts", ""},
    {"swap", ""},
    {"disk_setup", ""},
    {"fs_setup", ""},
    {"growpart", ""},
    {"resize_rootfs", ""},
    {"ca_certs", ""},
    {"manage_resolv_conf", "name servers go in network-config"},
    {"resolv_conf", "name servers go in network-config"},
    {"network", "the network goes in the file network-config"},
    {"power_state", ""},
    {"final_message", ""},
    {"phone_home", ""},
    {"snap", ""},
    {"system_info", ""},
    {"random_seed", ""},
    {"merge_how", ""},
    {"output", ""},
};

// The canonical form for comparing keys: lower case, "-" as "_".
std::string normalKey(std::string_view key) {
  std::string k = platform::ToLower(key);
  std::replace(k.begin(), k.end(), '-', '_');
  return k;
}

// Edit distance with transpositions (optimal string alignment), or limit + 1
// when it is larger than limit. Texts whose lengths differ by more than
// limit are never compared, so a key of any length costs no more than its
// length; the table is three rows, the two before the current one being
// all that a transposition looks back to.
std::size_t distance(std::string_view a, std::string_view b, std::size_t limit) {
  const std::size_t longer = std::max(a.size(), b.size());
  if (longer - std::min(a.size(), b.size()) > limit) return limit + 1;
  std::vector<std::size_t> before(b.size() + 1), prev(b.size() + 1), cur(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        cur[j] = std::min(cur[j], before[j - 2] + 1);
      }
    }
    std::swap(before, prev);
    std::swap(prev, cur);
  }
  return std::min(prev[b.size()], limit + 1);
}

std::string_view keyOf(std::string_view key) { return key; }
template <class T>
std::string_view keyOf(const yaml::Field<T>& field) {
  return field.key;
}

// The key of fields (the decoders' fields, or keys) that key is most likely
// a misspelling of, if any.
template <class Fields>
std::optional<std::string_view> misspelt(std::string_view key, const Fields& fields) {
  std::optional<std::string_view> best;
  std::size_t best_d = 0;
  // Lower case can change a text's length by a few bytes per character, so
  // only a key within reach of the longest known one is normalised.
  std::size_t longest = 0;
  for (const auto& f : fields) longest = std::max(longest, keyOf(f).size());
  if (key.size() > 4 * (longest + 2)) return best;
  const std::string k = normalKey(key);
  for (const auto& f : fields) {
    const std::string_view candidate = keyOf(f);
    std::size_t limit = candidate.size() <= 4 ? 1 : 2;
    std::size_t d = distance(k, candidate, limit);
    if (d <= limit && (!best || d < best_d)) {
      best = candidate;
      best_d = d;
    }
  }
  return best;
}

template <class T>
bool known(std::string_view key, std::span<const yaml::Field<T>> fields) {
  return yaml::FindField(fields, key) != nullptr;
}

template <std::size_t N>
bool known(std::string_view key, const std::string_view (&keys)[N]) {
  return std::find(std::begin(keys), std::end(keys), key) != std::end(keys);
}

// ---- Collecting findings -----------------------------------------------------

class Report {
 public:
  Report(std::string file, std::vector<Finding>* out)
      : file_(std::move(file)), out_(out) {}

  void error(int line, std::string message) { add(line, true, std::move(message)); }
  void warning(int line, std::string message) {
    add(line, false, std::move(message));
  }
  // An error of the reader, the decoders or a backend: an error about a
  // line of the document gives its line and its problem alone; in any other,
  // path stands as the shown file name.
  void failure(int line, const platform::Error& e, const std::string& path = {}) {
    std::string problem;
    if (int at = e.line(&problem); at > 0) {
      error(at, std::move(problem));
      return;
    }
    std::string message = e.message();
    if (!path.empty()) {
      // Onwards from each replacement: the shown name may hold the path.
      for (std::size_t at = 0; (at = message.find(path, at)) != std::string::npos;
           at += file_.size()) {
        message.replace(at, path.size(), file_);
      }
    }
    error(line, std::move(message));
  }
  const std::string& file() const { return file_; }

 private:
  void add(int line, bool is_error, std::string message) {
    out_->push_back(Finding{file_, line, is_error, std::move(message)});
  }
  std::string file_;
  std::vector<Finding>* out_;
};

// ---- Nodes -------------------------------------------------------------------

const yaml::Node* mapping(const yaml::Node* n) {
  return n != nullptr && n->kind() == yaml::Node::Kind::kMapping ? n : nullptr;
}

// The value of key in a mapping node, or nullptr.
const yaml::Node* valueOf(const yaml::Node* map, std::string_view key) {
  if (mapping(map) == nullptr) return nullptr;
  for (const auto& [k, v] : map->pairs()) {
    if (k->kind() == yaml::Node::Kind::kScalar && k->value() == key) return v;
  }
  return nullptr;
}

int lineOf(const yaml::Node* map, std::string_view key) {
  const yaml::Node* v = valueOf(map, key);
  if (v != nullptr) return v->line();
  return map != nullptr ? map->line() : 0;
}

// The items of a sequence node; none for anything else.
std::span<const yaml::Node* const> items(const yaml::Node* n) {
  if (n == nullptr) return {};
  return n->items();
}

template <class T>
void checkMisspelt(Report& r, const yaml::Node* map, std::span<const yaml::Field<T>> keys) {
  if (mapping(map) == nullptr) return;
  for (const auto& [k, v] : map->pairs()) {
    if (k->kind() != yaml::Node::Kind::kScalar || known(k->value(), keys)) continue;
    if (auto near = misspelt(k->value(), keys)) {
      r.warning(k->line(), "unknown key " + Quote(k->value()) + " is ignored; did you mean " +
                             Quote(*near) + "?");
    }
  }
}

// ---- user-data -----------------------------------------------------------------

// Letters, digits and "-" in labels of 1 to 63 bytes that neither begin nor
// end with "-", at most 253 bytes in all.
bool validHostName(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = name.find('.', start);
    std::string_view label = name.substr(start, dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' ||
        label.back() == '-') {
      return false;
    }
    for (char c : label) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                (c >= '0' && c <= '9') || c == '-';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// What useradd takes for a new account: letters, digits, ".", "_" and "-"
// ("-" not first), an optional "$" at the end, and not digits only.
bool useraddName(std::string_view name) {
  if (name.ends_with('$')) name.remove_suffix(1);
  if (name.empty() || name.front() == '-') return false;
  bool digits = true;
  for (char c : name) {
    bool digit = c >= '0' && c <= '9';
    bool ok = digit || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
              c == '_' || c == '-';
    if (!ok) return false;
    digits = digits && digit;
  }
  return !digits;
}

constexpr std::string_view kKeyTypes[] = {
    "ssh-ed25519",
    "ssh-rsa",
    "ecdsa-sha2-nistp256",
    "ecdsa-sha2-nistp384",
    "ecdsa-sha2-nistp521",
    "sk-ssh-ed25519@openssh.com",
    "sk-ecdsa-sha2-nistp256@openssh.com",
    "ssh-dss",
    "ssh-ed25519-cert-v01@openssh.com",
    "ssh-rsa-cert-v01@openssh.com",
    "ecdsa-sha2-nistp256-cert-v01@openssh.com",
    "ecdsa-sha2-nistp384-cert-v01@openssh.com",
    "ecdsa-sha2-nistp521-cert-v01@openssh.com",
    "sk-ssh-ed25519-cert-v01@openssh.com",
    "sk-ecdsa-sha2-nistp256-cert-v01@openssh.com",
};

// A key line names its type first, or after its options.
bool hasKeyType(std::string_view line) {
  for (std::string_view field : platform::Fields(line)) {
    if (known(field, kKeyTypes)) return true;
  }
  return false;
}

// hostname names the machine when fqdn does not; manage_etc_hosts says
// whether the 127.0.1.1 line is edited.
void checkHostname(Report& r, const UserData& u, const yaml::Node* root) {
  if (!u.Hostname.empty()) {
    const int line = lineOf(root, "hostname");
    if (!u.FQDN.empty()) {
      if (u.Hostname != u.FQDN && u.Hostname != backend::system::shortName(u.FQDN)) {
        r.warning(line, "hostname " + Quote(u.Hostname) + " is not applied; fqdn " +
                            Quote(u.FQDN) + " names the machine");
      }
    } else if (auto c = backend::system::checkFQDN(u.Hostname,
                                                   backend::system::shortName(u.Hostname));
               !c) {
      r.failure(line, c.error());
    } else if (!validHostName(u.Hostname)) {
      r.warning(line, "hostname " + Quote(u.Hostname) +
                          " is not a valid host name; use letters, digits and "
                          "\"-\" in dot-separated labels");
    }
  }
  if (!cloudinit::KnownManageEtcHosts(u.ManageEtcHosts)) {
    r.warning(lineOf(root, "manage_etc_hosts"),
              "manage_etc_hosts " + Quote(u.ManageEtcHosts) +
                  " is not true, false, localhost or template; a pass edits the 127.0.1.1 "
                  "line of /etc/hosts as for true");
  }
}

void checkUserData(Report& r, const UserData& u, const yaml::Node* root) {
  if (const yaml::Node* map = mapping(root)) {
    for (const auto& [k, v] : map->pairs()) {
      if (k->kind() != yaml::Node::Kind::kScalar ||
          known(k->value(), cloudinit::UserDataFields()) ||
          known(k->value(), cloudinit::ActionsFields())) {
        continue;
      }
      const Unread* unread = nullptr;
      for (const Unread& x : kUnread) {
        if (x.key == k->value()) unread = &x;
      }
      if (unread != nullptr) {
        std::string hint = unread->hint.empty() ? std::string(kReadKeys)
                                                : std::string(unread->hint);
        r.warning(k->line(), "cloud-config key " + Quote(k->value()) +
                               " is not read by bootwright; " + hint);
      } else if (auto near = misspelt(k->value(), cloudinit::UserDataFields())) {
        r.warning(k->line(), "unknown key " + Quote(k->value()) +
                               " is ignored; did you mean " + Quote(*near) + "?");
      }
    }
  }

  if (!u.FQDN.empty()) {
    const int line = lineOf(root, "fqdn");
    if (auto c = backend::system::checkFQDN(u.FQDN, backend::system::shortName(u.FQDN));
        !c) {
      r.failure(line, c.error());
    } else if (!validHostName(u.FQDN)) {
      r.warning(line, "fqdn " + Quote(u.FQDN) +
                          " is not a valid host name; use letters, digits and "
                          "\"-\" in dot-separated labels");
    } else if (u.FQDN.find('.') == std::string::npos) {
      r.warning(line, "fqdn " + Quote(u.FQDN) +
                          " has no dot; give the fully qualified name, such as " +
                          u.FQDN + ".example.org");
    }
  }

  checkHostname(r, u, root);

  // The account a pass configures: user, else the configured default user.
  const std::string name = u.User.empty() ? config::Default().User.DefaultUser : u.User;
  if (!u.User.empty()) {
    if (auto c = backend::user::checkName(u.User); !c) {
      r.failure(lineOf(root, "user"), c.error());
    } else if (!useraddName(u.User)) {
      r.warning(lineOf(root, "user"),
                "user " + Quote(u.User) +
                    " is not a name useradd accepts, so a pass stops unless the "
                    "account exists; use letters, digits, \".\", \"_\" and \"-\", "
                    "not digits only");
    }
  }
  if (!u.Password.empty()) {
    const int line = lineOf(root, "password");
    std::string why;
    // Clear text is what password is for: a pass hashes it at boot.
    if (!cloudinit::IsCryptHash(u.Password)) {
      if (u.Password.starts_with('$') && u.Password.find('$', 1) != std::string::npos) {
        r.warning(line,
                  "password begins like a crypt hash but is not one; a pass takes it for a "
                  "password in clear text and hashes it (make a hash with mkpasswd or "
                  "openssl passwd -6)");
      }
    } else if (auto c = backend::user::checkHash(name, u.Password); !c) {
      r.failure(line, c.error());
    } else if (!isCryptHash(u.Password, &why)) {
      r.warning(line, "password is " + why +
                          "; a pass hands it to chpasswd -e as a crypt hash, "
                          "which locks the account (make one with mkpasswd or "
                          "openssl passwd -6)");
    }
  }

  const auto key_nodes = items(valueOf(root, "ssh_authorized_keys"));
  for (std::size_t i = 0; i < u.SSHAuthorizedKeys.size(); ++i) {
    const int line = i < key_nodes.size() ? key_nodes[i]->line()
                                          : lineOf(root, "ssh_authorized_keys");
    std::string_view key = platform::TrimSpace(u.SSHAuthorizedKeys[i]);
    if (auto c = backend::user::checkKeys({u.SSHAuthorizedKeys[i]}); !c) {
      // The key checked alone is entry 1 of its list; the message counts
      // from the start of the whole list. (Checking the list up to this
      // entry each time would take time in the square of its length.)
      constexpr std::string_view kFirst = "ssh_authorized_keys entry 1 ";
      std::string message = c.error().message();
      if (message.starts_with(kFirst)) {
        message.replace(kFirst.size() - 2, 1, std::to_string(i + 1));
      }
      r.error(line, std::move(message));
    } else if (!key.empty() && !hasKeyType(key)) {
      std::vector<std::string_view> fields = platform::Fields(key);
      r.warning(line, "ssh_authorized_keys entry " + std::to_string(i + 1) +
                          " begins with " + Quote(fields[0]) +
                          ", not a key type; a line reads TYPE KEY [COMMENT], "
                          "such as ssh-ed25519 AAAA... user@host");
    }
  }
  checkAccounts(
      u, root,
      [&](int line, std::string message) { r.warning(line, std::move(message)); },
      [&](int line, const platform::Error& e) { r.failure(line, e); });
}

// ---- write_files, packages, runcmd ----------------------------------------------

void checkActions(Report& r, const cloudinit::Actions& a, const yaml::Node* root) {
  for (std::size_t i = 0; i < a.WriteFiles.size(); ++i) {
    const cloudinit::WriteFile& f = a.WriteFiles[i];
    if (auto c = backend::system::checkWriteFile(f); !c) {
      r.error(f.Line, "write_files entry " + std::to_string(i + 1) + ": " + c.error().message());
    }
  }
  const auto package_nodes = items(valueOf(root, "packages"));
  for (std::size_t i = 0; i < a.Packages.size(); ++i) {
    if (auto c = backend::system::checkPackages(std::span(&a.Packages[i], 1)); !c) {
      std::string message = c.error().message();
      // Checked alone, the package is entry 1.
      constexpr std::string_view kFirst = "packages entry 1: ";
      if (message.starts_with(kFirst)) {
        message = "packages entry " + std::to_string(i + 1) + ": " +
                  message.substr(kFirst.size());
      }
      r.error(i < package_nodes.size() ? package_nodes[i]->line() : lineOf(root, "packages"),
              std::move(message));
    }
  }
}

// ---- network-config --------------------------------------------------------------

bool sixHexPairs(std::string_view mac) {
  if (mac.size() != 17) return false;
  for (std::size_t i = 0; i < mac.size(); ++i) {
    char c = mac[i];
    if (i % 3 == 2) {
      if (c != ':') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

bool knownSubnetType(std::string_view type) {
  return type == "dhcp" || type == "dhcp4" || type == "dhcp6" || type == "static" ||
         type == "static6" || type == "ipv6_slaac";
}

// The MAC addresses of the physical entries so far, by their line, found
// again ignoring case in constant time: an entry is compared only with the
// earlier ones of its FoldKey.
class MACAddresses {
 public:
  // The line of the first earlier entry whose MAC address equals mac
  // ignoring case.
  std::optional<int> find(const std::string& mac) const {
    auto it = by_key_.find(platform::FoldKey(mac));
    if (it == by_key_.end()) return std::nullopt;
    // A key holds texts that EqualFold tells apart only for a few
    // characters (a dotted and a dotless i); a bucket of such texts is
    // searched only so far, so that it cannot take time in the square of
    // the entries.
    constexpr std::size_t kMaxCompared = 64;
    const auto& bucket = it->second;
    for (std::size_t i = 0; i < bucket.size() && i < kMaxCompared; ++i) {
      if (platform::EqualFold(bucket[i].first, mac)) return bucket[i].second;
    }
    return std::nullopt;
  }
  void add(const std::string& mac, int line) {
    by_key_[platform::FoldKey(mac)].emplace_back(mac, line);
  }

 private:
  std::unordered_map<std::string, std::vector<std::pair<std::string_view, int>>> by_key_;
};

// A dotted netmask whose one bits do not form a single leading run, such as
// 255.0.255.0, which prefixLength takes as prefix 0.
bool nonContiguous(std::string_view mask) {
  if (mask.find('.') == std::string_view::npos) return false;
  std::optional<platform::IPBytes> ip = platform::ParseIP(mask);
  if (!ip) return false;
  std::optional<std::array<std::uint8_t, 4>> v4 = platform::To4(*ip);
  if (!v4) return false;
  const std::uint32_t bits = std::uint32_t{(*v4)[0]} << 24 | std::uint32_t{(*v4)[1]} << 16 |
                             std::uint32_t{(*v4)[2]} << 8 | (*v4)[3];
  // The zero bits, taken as a number, are one less than a power of two for
  // a contiguous mask.
  const std::uint32_t zeros = ~bits;
  return (zeros & (zeros + 1)) != 0;
}

// Where an entry's values stand in the document, for its findings.
struct SubnetLines {
  int at = 0;  // the subnet
  int type = 0;
  int address = 0;
  int netmask = 0;
};
struct PhysicalLines {
  int at = 0;  // the entry
  int mac = 0;
  int name = 0;
  int match_name = 0;
  std::vector<SubnetLines> subnets;
  // What the document calls the MAC address.
  std::string_view mac_key = "mac_address";
  bool version2 = false;
};

// What a pass writes for a static subnet whose prefix it could read, when
// that is not what the writer meant: the address and prefix as written into
// Address=.
void checkPrefix(Report& r, const Subnet& s, const SubnetLines& sl, std::int64_t prefix) {
  const std::string subnet = "subnet " + platform::QuoteIfUnprintable(s.Address) + ": ";
  const std::string rendered = Quote(s.Address + "/" + std::to_string(prefix));
  if (nonContiguous(s.Netmask)) {
    r.error(sl.netmask,
            subnet + "netmask " + Quote(s.Netmask) +
                " is not contiguous, so its .network file gets the address " + rendered +
                ", which puts every IPv4 address on-link; give the prefix length, such "
                "as 24 for 255.255.255.0");
  }
  const std::size_t slash = s.Address.find('/');
  // The family by the address as written, else by the subnet type.
  const std::string_view address = std::string_view(s.Address).substr(0, slash);
  const bool v6 = address.empty() ? s.Type == "static6"
                                  : address.find(':') != std::string_view::npos;
  const std::int64_t longest = v6 ? 128 : 32;
  if (prefix < 0 || prefix > longest) {
    r.warning(sl.netmask,
              subnet + "netmask " + Quote(s.Netmask) + " gives the prefix " +
                  std::to_string(prefix) + ", outside 0 to " + std::to_string(longest) +
                  (v6 ? " for an IPv6 address" : " for an IPv4 address") +
                  ", so its .network file gets the address " + rendered +
                  ", which systemd-networkd rejects");
  }
}

// A static address that systemd-networkd would not read: a zone id, or no
// IP address at all; in version 2, one without a prefix length, which a
// pass gives /32 (/64 for IPv6).
void checkAddress(Report& r, const Subnet& s, const SubnetLines& sl, bool version2) {
  if (s.Address.empty()) return;
  const std::string subnet = "subnet " + platform::QuoteIfUnprintable(s.Address) + ": ";
  const std::string_view address = std::string_view(s.Address).substr(0, s.Address.find('/'));
  if (address.find('%') != std::string_view::npos) {
    r.warning(sl.address, subnet + "the address " + Quote(address) +
                              " has a zone id, which systemd-networkd does not read in "
                              "Address=; give the address without it");
  } else if (!platform::ParseIP(address)) {
    r.warning(sl.address, subnet + Quote(address) +
                              " is not an IP address, so systemd-networkd ignores its "
                              "[Address] section");
  } else if (version2 && s.Netmask.empty()) {
    r.warning(sl.address, subnet + "the address has no prefix length, so its .network file "
                              "gets " + Quote(s.Address + (s.Type == "static6" ? "/64" : "/32")) +
                              "; give it as " + std::string(address) +
                              (s.Type == "static6" ? "/64" : "/24") + " or the like");
  }
}

// names: the names matched by of the entries so far, by their line.
void checkPhysical(Report& r, const NetworkEntry& e, const PhysicalLines& l,
                   const MACAddresses& earlier, const std::unordered_map<std::string, int>& names) {
  const std::string mac_key(l.mac_key);
  if (!backend::network::matchedByMAC(e)) {
    NetworkEntry probe;
    probe.MatchName = e.MatchName;
    probe.MatchDriver = e.MatchDriver;
    if (auto c = backend::network::checkEntry(probe); !c) r.failure(l.match_name, c.error());
    if (auto other = names.find(e.MatchName); other != names.end()) {
      r.warning(l.match_name, "name " + Quote(e.MatchName) +
                                  " is also matched by the entry at line " +
                                  std::to_string(other->second) +
                                  "; both write the same unit file and the last wins");
    }
  } else {
    const int mac_line = l.mac;
    NetworkEntry probe;
    probe.MACAddress = e.MACAddress;
    if (auto c = backend::network::checkEntry(probe); !c) {
      r.failure(mac_line, c.error());
    } else if (!sixHexPairs(e.MACAddress)) {
      r.warning(mac_line, mac_key + " " + Quote(e.MACAddress) +
                              " is not six hex pairs separated by \":\", such as "
                              "52:54:00:12:34:56; no interface will match it");
    }
    if (auto other_line = earlier.find(e.MACAddress)) {
      r.warning(mac_line, mac_key + " " + Quote(e.MACAddress) +
                              " is also the MAC address of the entry at line " +
                              std::to_string(*other_line) +
                              "; both write the same unit files and the last wins");
    }
  }
  if (!e.Name.empty() && backend::network::matchedByMAC(e)) {
    NetworkEntry probe;
    probe.Name = e.Name;
    if (auto c = backend::network::checkEntry(probe); !c) {
      r.failure(l.name, c.error());
    }
  }

  for (std::size_t j = 0; j < e.Subnets.size(); ++j) {
    const Subnet& s = e.Subnets[j];
    const SubnetLines& sl = l.subnets[j];
    if (!knownSubnetType(s.Type)) {
      r.warning(sl.type, "subnet type " + Quote(s.Type) +
                             " is not rendered; use dhcp, dhcp4, dhcp6, "
                             "static or static6");
      continue;
    }
    if (!s.IsStatic()) continue;
    NetworkEntry probe;
    probe.Subnets = {s};
    if (auto c = backend::network::checkEntry(probe); !c) {
      r.failure(sl.at, c.error());
      continue;
    }
    if (auto text = backend::network::networkFile(probe); !text) {
      r.failure(sl.netmask, text.error());
      continue;
    }
    const std::int64_t prefix = *backend::network::prefixLength(s);
    if (s.Address.empty()) {
      r.warning(sl.at, "static subnet without address; its .network file "
                       "gets the address \"/" +
                           std::to_string(prefix) +
                           "\", which systemd-networkd rejects");
    }
    checkPrefix(r, s, sl, prefix);
    checkAddress(r, s, sl, l.version2);
  }
}

// Where a version 1 entry's values stand: in its node.
PhysicalLines linesOf(const NetworkEntry& e, const yaml::Node* node) {
  PhysicalLines l;
  l.at = node != nullptr ? node->line() : 0;
  l.mac = lineOf(node, "mac_address");
  l.name = lineOf(node, "name");
  const auto subnet_nodes = items(valueOf(node, "subnets"));
  for (std::size_t j = 0; j < e.Subnets.size(); ++j) {
    const yaml::Node* sn = j < subnet_nodes.size() ? subnet_nodes[j] : nullptr;
    l.subnets.push_back({sn != nullptr ? sn->line() : l.at, lineOf(sn, "type"),
                         lineOf(sn, "address"), lineOf(sn, "netmask")});
  }
  return l;
}

// Where a version 2 document wrote what became an entry: a subnet's values
// all stand where its address (or dhcp key) does.
PhysicalLines linesOf(const NetworkEntry& e, const cloudinit::EntryLines& el) {
  PhysicalLines l;
  l.at = el.entry;
  l.mac = el.mac;
  l.name = el.name;
  l.match_name = el.match_name;
  l.mac_key = "macaddress";
  l.version2 = true;
  for (std::size_t j = 0; j < e.Subnets.size(); ++j) {
    const int at = j < el.subnets.size() ? el.subnets[j] : el.entry;
    l.subnets.push_back({at, at, at, at});
  }
  return l;
}

// nodes: each entry's node, as readVersion1 gives them.
void checkVersion1(Report& r, const NetworkConfig& n, std::span<const yaml::Node* const> nodes) {
  MACAddresses physical;
  std::unordered_map<std::string, int> names;
  for (std::size_t i = 0; i < n.Config.size(); ++i) {
    const NetworkEntry& e = n.Config[i];
    const yaml::Node* node = i < nodes.size() ? nodes[i] : nullptr;
    const int line = node != nullptr ? node->line() : 0;
    if (e.Type == "physical") {
      PhysicalLines l = linesOf(e, node);
      l.match_name = l.name;
      checkPhysical(r, e, l, physical, names);
      if (!e.MatchName.empty()) {
        names.try_emplace(e.MatchName, l.name);
      } else {
        physical.add(e.MACAddress, lineOf(node, "mac_address"));
      }
    } else if (e.Type == "nameserver") {
      if (auto c = backend::network::checkNameservers({e}); !c) {
        r.failure(line, c.error());
      }
    }
  }
}

void checkVersion2(Report& r, const NetworkConfig& n, const cloudinit::NetworkReading& reading) {
  MACAddresses physical;
  std::unordered_map<std::string, int> names;
  for (std::size_t i = 0; i < n.Config.size() && i < reading.lines.size(); ++i) {
    const NetworkEntry& e = n.Config[i];
    const cloudinit::EntryLines& el = reading.lines[i];
    if (e.Type == "physical") {
      // Which entries collide the reading notes itself.
      checkPhysical(r, e, linesOf(e, el), physical, names);
    } else if (auto c = backend::network::checkNameservers({e}); !c) {
      r.failure(el.entry, c.error());
    }
  }
}

// What a pass notes about the document and logs: keys it does not apply,
// a misspelt one with its suggestion, and how it reads the document.
void checkNotes(Report& r, const std::vector<cloudinit::NetworkNote>& notes) {
  for (const cloudinit::NetworkNote& n : notes) {
    if (!n.unknown_key.empty()) {
      if (auto near = misspelt(n.unknown_key, n.keys)) {
        r.warning(n.line, "unknown key " + Quote(n.unknown_key) + " is ignored; did you mean " +
                              Quote(*near) + "?");
        continue;
      }
    }
    r.warning(n.line, n.message);
  }
}

// The document of a seed file's YAML text, or its error as a finding;
// name is the file's name in the error. A tab that indents a line is
// named, since libyaml calls it only a character that cannot start any
// token.
std::optional<yaml::Document> parse(Report& r, std::string_view text, std::string_view name) {
  auto doc = yaml::Parse(text);
  if (doc) return std::move(*doc);
  platform::Error e = doc.error();
  std::string problem;
  const int line = e.line(&problem);
  if (line > 0 && problem == "found character that cannot start any token") {
    // The line's text: after line - 1 line feeds.
    std::size_t start = 0;
    for (int n = 1; n < line && start != std::string_view::npos; ++n) {
      start = text.find('\n', start);
      if (start != std::string_view::npos) ++start;
    }
    if (start != std::string_view::npos) {
      std::string_view rest = text.substr(start);
      std::string_view indent = rest.substr(0, rest.find_first_not_of(" \t"));
      if (indent.find('\t') != std::string_view::npos) {
        r.error(line, problem + "; YAML does not allow tabs for indentation");
        return std::nullopt;
      }
    }
  }
  r.failure(0, platform::Error::Wrap("parsing " + std::string(name) + ": ", e));
  return std::nullopt;
}

// Decodes a document's root into *out with the decoders' fields, as a pass
// does, but goes on past a key whose value fails: each failure is a
// finding, and *failed gets the keys that failed, so that the rest of the
// document is still checked. False when the root is no mapping at all.
template <class T>
bool decode(Report& r, const yaml::Node* root, std::span<const yaml::Field<T>> fields, T* out,
            std::vector<std::string_view>* failed) {
  if (root == nullptr || mapping(root) == nullptr) {
    if (auto d = yaml::DecodeFields(root, fields, out); !d) {
      r.failure(0, d.error());
      return false;
    }
    return true;
  }
  for (const auto& [k, v] : root->pairs()) {
    if (k->kind() != yaml::Node::Kind::kScalar) continue;
    const yaml::Field<T>* f = yaml::FindField(fields, k->value());
    if (f == nullptr) continue;
    if (auto d = f->decode(*v, out); !d) {
      r.failure(v->line(), d.error());
      failed->push_back(f->key);
    }
  }
  return true;
}

// meta-data as a pass reads it; its local-hostname names the machine when
// user-data does not (named).
void checkMetaData(Report& r, const std::string& path, bool named) {
  auto text = cloudinit::readSeedFile(path, "meta-data");
  if (!text) {
    r.failure(0, text.error(), path);
    return;
  }
  auto doc = parse(r, *text, "meta-data");
  if (!doc) return;
  cloudinit::MetaData m;
  std::vector<std::string_view> failed;
  if (!decode(r, doc->root(), cloudinit::MetaDataFields(), &m, &failed)) return;
  if (!named || m.LocalHostname.empty()) return;
  const int line = lineOf(doc->root(), "local-hostname");
  if (auto c = backend::system::checkFQDN(m.LocalHostname,
                                          backend::system::shortName(m.LocalHostname));
      !c) {
    r.failure(line, c.error());
  } else if (!validHostName(m.LocalHostname)) {
    r.warning(line, "local-hostname " + Quote(m.LocalHostname) +
                        " is not a valid host name; use letters, digits and \"-\" in "
                        "dot-separated labels");
  }
}

}  // namespace

std::string Format(const Finding& f) {
  std::string out = f.file;
  if (f.line > 0) out += ":" + std::to_string(f.line);
  out += f.error ? ": error: " : ": warning: ";
  out += f.message;
  return out;
}

bool isCryptHash(const std::string& password, std::string* why) {
  if (!cloudinit::IsCryptHash(password)) {
    *why = "not a crypt hash (it looks like a password in clear text)";
    return false;
  }
  std::string_view p = password;
  while (p.starts_with('!')) p.remove_prefix(1);  // a locked account
  // Traditional DES, 13 characters of the crypt alphabet: a hash, but one
  // of the legacy kind.
  if (p.size() == 13 && !p.starts_with('$')) {
    *why = "a DES crypt hash, which current systems may refuse";
    return false;
  }
  return true;
}

std::vector<Finding> CheckFiles(const SeedFile& user_data,
                                const std::optional<SeedFile>& network_config,
                                const std::optional<SeedFile>& meta_data) {
  std::vector<Finding> out;
  // Each file's findings in the order of their lines.
  auto by_line = [&](std::size_t from) {
    std::stable_sort(out.begin() + static_cast<std::ptrdiff_t>(from), out.end(),
                     [](const Finding& a, const Finding& b) { return a.line < b.line; });
  };
  bool named = false;  // whether meta-data's local-hostname names the machine
  {
    Report r(user_data.shown, &out);
    auto text = cloudinit::readSeedFile(user_data.path, "user-data");
    if (!text) {
      if (text.error().IsNotExist()) {
        r.error(0, "missing; a pass needs user-data and stops without it");
      } else {
        r.failure(0, text.error(), user_data.path);
      }
    } else if (auto doc = parse(r, cloudinit::userDataYAML(*text), "user-data")) {
      UserData u;
      std::vector<std::string_view> failed;
      if (decode(r, doc->root(), cloudinit::UserDataFields(), &u, &failed)) {
        checkUserData(r, u, doc->root());
        named = u.FQDN.empty() && u.Hostname.empty();
        cloudinit::Actions a;
        if (decode(r, doc->root(), cloudinit::ActionsFields(), &a, &failed)) {
          checkActions(r, a, doc->root());
        }
      }
    }
    by_line(0);
  }
  if (meta_data) {
    const std::size_t from = out.size();
    Report r(meta_data->shown, &out);
    checkMetaData(r, meta_data->path, named);
    by_line(from);
  }
  if (network_config) {
    const std::size_t from = out.size();
    Report r(network_config->shown, &out);
    auto text = cloudinit::readSeedFile(network_config->path, "network-config");
    if (!text) {
      r.failure(0, text.error(), network_config->path);
    } else if (auto doc = parse(r, *text, "network-config")) {
      // Read as a pass reads it, past every error in a version 2 document.
      std::vector<platform::Error> errors;
      cloudinit::NetworkReading reading;
      reading.errors = &errors;
      NetworkConfig n;
      const bool read = cloudinit::ReadNetworkConfig(doc->root(), &n, &reading).has_value();
      checkNotes(r, reading.notes);
      if (reading.disabled) {
        // Nothing to configure, as a pass reads it.
      } else if (reading.version2) {
        for (const platform::Error& e : errors) r.failure(0, e);
        checkVersion2(r, n, reading);
      } else {
        // Version 1 by the decoders, past a key whose value fails.
        NetworkConfig v1;
        std::vector<std::string_view> failed;
        if (decode(r, reading.document, cloudinit::NetworkConfigFields(), &v1, &failed) &&
            mapping(reading.document) != nullptr) {
          // What the reading noted of the entries, unless it failed first.
          std::vector<cloudinit::NetworkNote> notes;
          const auto nodes = cloudinit::readVersion1(*reading.document, &v1,
                                                     read ? nullptr : &notes);
          checkNotes(r, notes);
          checkVersion1(r, v1, nodes);
        }
      }
    }
    by_line(from);
  }
  return out;
}

std::vector<Finding> CheckSeed(const Seed& seed) {
  std::vector<Finding> out;
  if (seed.kind != Kind::kDirectory && seed.label != "cidata" &&
      seed.label != "CIDATA") {
    // A pass finds the drive by label; an ISO image attached as the first
    // or second CD drive is found without one.
    bool fat = seed.kind == Kind::kFAT;
    out.push_back(Finding{
        seed.path, 0, fat,
        "volume label " + Quote(seed.label) +
            ": a pass looks for the label cidata or CIDATA" +
            (fat ? std::string() : std::string(" (or a CD drive, /dev/sr0 or /dev/sr1)"))});
  }
  const std::string shown = seed.path.ends_with('/') ? seed.path : seed.path + "/";
  const std::string net = platform::JoinPath(seed.dir, "network-config");
  std::optional<SeedFile> network_config;
  if (platform::Exists(net)) network_config = SeedFile{net, shown + "network-config"};
  const std::string meta = platform::JoinPath(seed.dir, "meta-data");
  std::optional<SeedFile> meta_data;
  if (platform::Exists(meta)) meta_data = SeedFile{meta, shown + "meta-data"};
  std::vector<Finding> files = CheckFiles(
      {platform::JoinPath(seed.dir, "user-data"), shown + "user-data"}, network_config,
      meta_data);
  out.insert(out.end(), files.begin(), files.end());
  return out;
}

std::string DescribeFile(const cloudinit::WriteFile& f) {
  return platform::QuoteIfUnprintable(f.Path) + ", mode " + cloudinit::ModeText(f.Mode) +
         ", owner " + platform::QuoteIfUnprintable(f.Owner) + ", " +
         std::to_string(f.Content.size()) + " bytes, sha256 " + platform::Sha256Hex(f.Content) +
         (f.Append ? ", appended" : "") +
         (f.Defer ? ", in the final stage" : ", in the boot stage");
}

std::string DescribeCommand(const cloudinit::Command& c) {
  if (c.Shell) return "sh -c " + shellQuote(c.Argv[0]);
  std::string out;
  for (const std::string& w : c.Argv) out += (out.empty() ? "" : " ") + shellQuote(w);
  return out;
}

std::vector<std::string> DescribeActions(const SeedFile& user_data) {
  std::vector<std::string> out;
  auto text = cloudinit::readSeedFile(user_data.path, "user-data");
  if (!text) return out;
  auto a = cloudinit::ParseActions(*text);
  if (!a) return out;
  auto doc = yaml::Parse(cloudinit::userDataYAML(*text));
  const yaml::Node* root = doc ? doc->root() : nullptr;
  const std::string at = user_data.shown + ":";
  for (std::size_t i = 0; i < a->WriteFiles.size(); ++i) {
    out.push_back(at + std::to_string(a->WriteFiles[i].Line) + ": file " +
                  DescribeFile(a->WriteFiles[i]));
  }
  const auto package_nodes = items(valueOf(root, "packages"));
  for (std::size_t i = 0; i < a->Packages.size(); ++i) {
    const int line = i < package_nodes.size() ? package_nodes[i]->line() : 0;
    out.push_back(at + std::to_string(line) + ": package " +
                  platform::QuoteIfUnprintable(a->Packages[i].Spec()));
  }
  if (a->PackageUpdate) {
    out.push_back(at + std::to_string(lineOf(root, "package_update")) +
                  ": package lists refreshed (package_update)");
  }
  for (std::size_t i = 0; i < a->RunCmd.size(); ++i) {
    out.push_back(at + std::to_string(a->RunCmd[i].Line) + ": command " +
                  std::to_string(i + 1) + ": " +
                  platform::Printable(DescribeCommand(a->RunCmd[i])));
  }
  return out;
}

}  // namespace bootwright::seed
