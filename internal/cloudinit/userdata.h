// SPDX-License-Identifier: Apache-2.0
// The user-data record: the keys of a cloud-config file that we act on.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cloudinit/accounts.h"
#include "internal/platform/error.h"
#include "internal/yaml/yaml.h"

namespace bootwright::cloudinit {

using platform::Result;

struct UserData {
  std::string FQDN{};                            // fqdn
  bool PackageUpgrade = false;                 // package_upgrade
  std::string Password{};                        // password (a crypt hash)
  std::vector<std::string> SSHAuthorizedKeys{};  // ssh_authorized_keys
  std::string User{};                            // user
  // hostname: the machine's name when fqdn is not given (hostname.h).
  std::string Hostname{};
  // manage_etc_hosts: "true" or "false" for a boolean, else the text as
  // written ("localhost", "template"); empty when not given (hostname.h).
  std::string ManageEtcHosts{};
  // user given as a mapping: the target account's further settings.
  std::optional<Account> UserAccount{};
  // users: its accounts, "default" standing for the target account.
  // UsersGiven tells an empty list from none.
  bool UsersGiven = false;
  std::vector<Account> Users{};
  std::optional<cloudinit::ChPasswd> ChPasswd{};  // chpasswd
  std::optional<bool> SSHPwauth{};                // ssh_pwauth
  // The crypt hash of Password when that is clear text, which a pass sets
  // and the state records in its place (HashClearTexts): never the text.
  std::string PasswordHash{};

  bool operator==(const UserData&) const = default;
};

// The keys of a user-data mapping that the decoder reads, in field order;
// every other key is ignored.
std::span<const yaml::Field<UserData>> UserDataFields();

// Reads and parses a user-data file; a read failure is
// "reading user-data PATH: %w".
Result<UserData> LoadUserData(const std::string& path);

// Strips the "#cloud-config" header line and surrounding white space, then
// decodes; "parsing user-data: %w" on failure.
Result<UserData> ParseUserData(std::string_view text);

// The YAML document that ParseUserData decodes: the text without its header
// and surrounding white space, with line feeds in their place so that line
// numbers are those of the file; empty when nothing remains.
std::string userDataYAML(std::string_view text);

// The record as a YAML mapping in field order, built in doc, and back.
// Decoding is over *out: keys missing from the node leave their fields
// alone.
const yaml::Node* EncodeUserData(yaml::Document& doc, const UserData& u);
Result<void> DecodeUserData(const yaml::Node& node, UserData* out);

}  // namespace bootwright::cloudinit
