// SPDX-License-Identifier: Apache-2.0
#include "internal/seed/check_accounts.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "internal/backend/user/accounts_internal.h"
#include "internal/backend/user/builtin.h"
#include "internal/backend/user/builtin_internal.h"
#include "internal/cloudinit/passwords.h"
#include "internal/platform/quote.h"

namespace bootwright::seed {
namespace {

using platform::Quote;

// The keys of an account that a pass reads.
constexpr std::string_view kAccountKeys[] = {
    "name",   "gecos",          "homedir", "shell",         "uid",
    "primary_group", "system",  "no_create_home", "groups", "sudo",
    "lock_passwd", "passwd",    "hashed_passwd", "plain_text_passwd",
    "ssh_authorized_keys", "ssh-authorized-keys",
};

// Gives the value of the first pair whose key is the scalar text asked for, so of duplicate keys
// the earlier one counts here. A null map, a node that is no mapping and an absent key give null
// alike, so one lookup can be passed straight into the next without a test between them.
const yaml::Node* valueIn(const yaml::Node* map, std::string_view key) {
  if (map == nullptr || map->kind() != yaml::Node::Kind::kMapping) return nullptr;
  for (const auto& [k, v] : map->pairs()) {
    if (k->kind() == yaml::Node::Kind::kScalar && k->value() == key) return v;
  }
  return nullptr;
}

// Falls back to the line of the map when the key is absent, and to 0 without a map, which prints
// as a finding without a line.
int lineIn(const yaml::Node* map, std::string_view key) {
  const yaml::Node* v = valueIn(map, key);
  if (v != nullptr) return v->line();
  return map != nullptr ? map->line() : 0;
}

// Holds references to the two callbacks of checkAccounts, so it must not outlive that call.
struct Reporters {
  const std::function<void(int, std::string)>& warn;
  const std::function<void(int, const platform::Error&)>& fail;
};

// Takes the values from a, the decoded account, and the positions and raw keys from node. Where an
// entry has no node of its own, the caller passes the users node, whose line then stands for the
// entry's.
void checkAccount(const cloudinit::Account& a, const std::string& name, const yaml::Node* node,
                  std::string_view what, const Reporters& r) {
  // A refused name ends the check of this account: its groups, rules and keys then give no
  // findings of their own.
  if (auto c = backend::user::checkName(name); !c) {
    r.fail(lineIn(node, "name"), c.error());
    return;
  }
  for (const std::string& g : a.Groups) {
    if (auto c = backend::user::checkGroup(name, g); !c) r.fail(lineIn(node, "groups"), c.error());
  }
  if (!a.PrimaryGroup.empty()) {
    if (auto c = backend::user::checkGroup(name, a.PrimaryGroup); !c) {
      r.fail(lineIn(node, "primary_group"), c.error());
    }
  }
  for (std::size_t i = 0; i < a.Sudo.size(); ++i) {
    if (auto c = backend::user::checkSudoRule(name, i + 1, a.Sudo[i]); !c) {
      r.fail(lineIn(node, "sudo"), c.error());
    }
  }
  if (!a.UID.empty() && !backend::user::isNumeric(a.UID)) {
    r.fail(lineIn(node, "uid"),
           platform::Error("user " + platform::QuoteIfUnprintable(name) + ": uid " +
                           Quote(a.UID) + " is not a number"));
  }
  // The raw node tells which of the two keys held the text. A null value counts as not given.
  for (std::string_view key : {"passwd", "hashed_passwd"}) {
    const yaml::Node* v = valueIn(node, key);
    if (v == nullptr || v->kind() != yaml::Node::Kind::kScalar || yaml::IsNull(v)) continue;
    if (!cloudinit::IsCryptHash(v->value())) {
      r.warn(v->line(), std::string(what) + " " + std::string(key) +
                            " is clear text, not a crypt hash; a pass hashes it at boot, "
                            "but the seed holds the password in clear: give a crypt hash "
                            "(mkpasswd) or put it in plain_text_passwd");
    }
  }
  if (node != nullptr && node->kind() == yaml::Node::Kind::kMapping) {
    for (const auto& [k, v] : node->pairs()) {
      if (k->kind() != yaml::Node::Kind::kScalar) continue;
      const std::string_view key = k->value();
      if (std::find(std::begin(kAccountKeys), std::end(kAccountKeys), key) !=
          std::end(kAccountKeys)) {
        continue;
      }
      r.warn(k->line(), std::string(what) + " key " + Quote(key) +
                            " is not read by bootwright; an account reads " +
                            "name, gecos, homedir, shell, uid, primary_group, system, "
                            "no_create_home, groups, sudo, lock_passwd, passwd, "
                            "hashed_passwd, plain_text_passwd and ssh_authorized_keys");
    }
  }
}

}  // namespace

void checkAccounts(const cloudinit::UserData& u, const yaml::Node* root,
                   const std::function<void(int, std::string)>& warn,
                   const std::function<void(int, const platform::Error&)>& fail) {
  const Reporters r{warn, fail};
  if (u.UserAccount) checkAccount(*u.UserAccount, u.User, valueIn(root, "user"), "user", r);
  const yaml::Node* users = valueIn(root, "users");
  const auto items = users != nullptr ? users->items() : std::span<const yaml::Node* const>();
  std::size_t at = 0;
  for (const cloudinit::Account& a : u.Users) {
    // The entries in document order: a text of names has no nodes of its own.
    const yaml::Node* node = nullptr;
    // Pairs the account with its node; at carries over from one account to the next. For the items
    // default, "" and {name: alice} the first account takes item 0, and the second skips the empty
    // text and takes item 2. This holds only while the decoder makes one account of each item
    // accepted here, in document order.
    while (at < items.size() && node == nullptr) {
      const yaml::Node* item = items[at++];
      if (item->kind() == yaml::Node::Kind::kMapping ||
          (item->kind() == yaml::Node::Kind::kScalar && !item->value().empty())) {
        node = item;
      }
    }
    // Comes after the pairing, so that a default entry still uses up its item; skipped earlier, it
    // would shift the lines of the accounts behind it.
    if (a.Default) continue;
    if (node != nullptr && node->kind() == yaml::Node::Kind::kScalar) {
      if (auto c = backend::user::checkName(a.Name); !c) fail(node->line(), c.error());
      continue;
    }
    checkAccount(a, a.Name, node != nullptr ? node : users, "users entry", r);
  }
  if (u.ChPasswd) {
    const yaml::Node* node = valueIn(root, "chpasswd");
    const int line = node != nullptr ? node->line() : 0;
    for (const cloudinit::PasswordEntry& e : u.ChPasswd->Entries) {
      if (auto c = backend::user::checkName(e.Name); !c) {
        fail(line, c.error());
      } else if (e.Random) {
        warn(line, "chpasswd: a random password for " + platform::QuoteIfUnprintable(e.Name) +
                       " is not supported; a pass leaves that password as it is");
      } else if (!e.Hash.empty() && !cloudinit::IsCryptHash(e.Hash)) {
        warn(line, "chpasswd: the password of " + platform::QuoteIfUnprintable(e.Name) +
                       " is given as type hash but is no crypt hash; a pass hands it to "
                       "chpasswd -e as it is, which locks the account");
      }
    }
  }
}

}  // namespace bootwright::seed
