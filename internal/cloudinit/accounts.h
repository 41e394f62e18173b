// SPDX-License-Identifier: Apache-2.0
// The accounts of a cloud-config file beyond the one of user, password and
// ssh_authorized_keys: the users list, user given as a mapping, chpasswd and
// ssh_pwauth.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/platform/error.h"
#include "internal/yaml/yaml.h"

namespace bootwright::cloudinit {

using platform::Result;

// One account: an entry of users, or user given as a mapping. In the state
// file the fields are written only when set, and the clear text never.
struct Account {
  std::string Name{};     // name
  bool Default = false;   // the entry "default" of users: the target account
  std::string Gecos{};    // gecos
  std::string Homedir{};  // homedir
  std::string Shell{};    // shell
  std::string UID{};      // uid
  std::string PrimaryGroup{};  // primary_group
  bool System = false;         // system
  bool NoCreateHome = false;   // no_create_home
  std::vector<std::string> Groups{};  // groups: a list, or a comma-separated text
  // sudo: a rule, a list of rules, or false/null for none; SudoGiven tells
  // "none" from the key being absent.
  bool SudoGiven = false;
  std::vector<std::string> Sudo{};
  std::optional<bool> LockPasswd{};  // lock_passwd; absent: true for a users entry
  std::string Passwd{};  // passwd or hashed_passwd, when a crypt hash
  // plain_text_passwd, or passwd or hashed_passwd when not a crypt hash:
  // never written anywhere.
  std::string PlainTextPasswd{};
  // The crypt hash of PlainTextPasswd that a pass set (plain_text_passwd_hash).
  std::string PlainTextHash{};
  // ssh_authorized_keys and ssh-authorized-keys, in document order.
  std::vector<std::string> SSHAuthorizedKeys{};

  bool operator==(const Account&) const = default;
};

// One password of chpasswd: from its list ("NAME:PASSWORD") or its users
// ({name, password, type: text|hash|RANDOM}).
struct PasswordEntry {
  std::string Name{};
  std::string Hash{};       // a crypt hash as given (type hash, or one that reads as one)
  std::string ClearText{};  // clear text (type text, or one that is no hash): never written
  std::string ClearHash{};  // the crypt hash of ClearText that a pass set (password_hash)
  bool Random = false;      // RANDOM or R: not supported, left alone

  bool operator==(const PasswordEntry&) const = default;
};

struct ChPasswd {
  std::optional<bool> Expire{};           // expire; absent: true
  std::vector<PasswordEntry> Entries{};   // list, then users

  bool operator==(const ChPasswd&) const = default;
};

// Decoders of the values of users, of user as a mapping, of chpasswd and of
// ssh_pwauth, with a "yaml: line N: ..." error for a wrong shape or value.
Result<void> DecodeUsers(const yaml::Node& node, std::vector<Account>* out);
Result<void> DecodeAccount(const yaml::Node& node, Account* out);
Result<void> DecodeChPasswd(const yaml::Node& node, ChPasswd* out);
Result<void> DecodeSSHPwauth(const yaml::Node& node, std::optional<bool>* out);

// The state file's forms, which the decoders read back.
const yaml::Node* EncodeUsers(yaml::Document& doc, const std::vector<Account>& users);
const yaml::Node* EncodeAccount(yaml::Document& doc, const Account& a);
const yaml::Node* EncodeChPasswd(yaml::Document& doc, const ChPasswd& c);

// The names of a comma-separated text, trimmed, empty ones left out.
std::vector<std::string> SplitNames(std::string_view text);

}  // namespace bootwright::cloudinit
