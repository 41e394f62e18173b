// SPDX-License-Identifier: Apache-2.0
#include "internal/cloudinit/userdata.h"

#include <algorithm>
#include <utility>

#include "internal/cloudinit/passwords.h"
#include "internal/cloudinit/seed_file.h"
#include "internal/cloudinit/userdata_internal.h"
#include "internal/platform/unicode.h"

namespace bootwright::cloudinit {

// Turns the text of a user-data file into a UserData record, and a record back into a YAML
// mapping. LoadUserData reads the file and hands its text to ParseUserData, which decodes what
// userDataYAML leaves once the header is cut off here and white space is trimmed. One field table
// drives decoding, while EncodeUserData lists the same keys itself. No state is kept between
// calls.
std::string_view stripCloudConfigHeader(std::string_view text) {
  const std::size_t nl = text.find('\n');
  std::string_view first = text.substr(0, nl);
  if (!platform::TrimSpace(first).starts_with("#cloud-config")) return text;
  if (nl == std::string_view::npos) return {};
  return text.substr(nl + 1);
}

namespace {

// A boolean in any of its words as "true" or "false", any other text as
// written; null as not given.
Result<void> decodeManageEtcHosts(const yaml::Node& v, UserData* u) {
  if (yaml::IsNull(&v)) {
    u->ManageEtcHosts.clear();
    return {};
  }
  if (bool b = false; yaml::DecodeBool(&v, &b)) {
    u->ManageEtcHosts = b ? "true" : "false";
    return {};
  }
  return yaml::DecodeText(&v, &u->ManageEtcHosts);
}

// A name, or a mapping of the target account's settings with its name.
Result<void> decodeUser(const yaml::Node& v, UserData* u) {
  if (v.kind() != yaml::Node::Kind::kMapping) {
    u->UserAccount.reset();
    return yaml::DecodeText(&v, &u->User);
  }
  Account a;
  TRY(DecodeAccount(v, &a));
  u->User = a.Name;
  u->UserAccount = std::move(a);
  return {};
}

constexpr yaml::Field<UserData> kUserDataFields[] = {
    {"fqdn", [](const yaml::Node& v, UserData* u) { return yaml::DecodeText(&v, &u->FQDN); }},
    {"package_upgrade",
     [](const yaml::Node& v, UserData* u) { return yaml::DecodeBool(&v, &u->PackageUpgrade); }},
    {"password",
     [](const yaml::Node& v, UserData* u) { return yaml::DecodeText(&v, &u->Password); }},
    {"ssh_authorized_keys",
     [](const yaml::Node& v, UserData* u) {
       return yaml::DecodeTextList(&v, &u->SSHAuthorizedKeys);
     }},
    {"user", [](const yaml::Node& v, UserData* u) { return decodeUser(v, u); }},
    {"hostname",
     [](const yaml::Node& v, UserData* u) { return yaml::DecodeText(&v, &u->Hostname); }},
    {"manage_etc_hosts", decodeManageEtcHosts},
    {"users",
     [](const yaml::Node& v, UserData* u) {
       u->UsersGiven = true;
       return DecodeUsers(v, &u->Users);
     }},
    {"chpasswd",
     [](const yaml::Node& v, UserData* u) -> Result<void> {
       cloudinit::ChPasswd c;
       TRY(DecodeChPasswd(v, &c));
       u->ChPasswd = std::move(c);
       return {};
     }},
    {"ssh_pwauth",
     [](const yaml::Node& v, UserData* u) { return DecodeSSHPwauth(v, &u->SSHPwauth); }},
};

}  // namespace

std::span<const yaml::Field<UserData>> UserDataFields() { return kUserDataFields; }

Result<void> DecodeUserData(const yaml::Node& node, UserData* out) {
  return yaml::DecodeFields(&node, UserDataFields(), out);
}

const yaml::Node* EncodeUserData(yaml::Document& doc, const UserData& u) {
  // A password in clear text is recorded as its hash, never as the text.
  const std::string& password =
      u.Password.empty() || IsCryptHash(u.Password) ? u.Password : u.PasswordHash;
  std::vector<yaml::Document::KeyValue> kv{
      {"fqdn", doc.Text(u.FQDN)},
      {"package_upgrade", doc.Bool(u.PackageUpgrade)},
      {"password", doc.Text(password)},
      {"ssh_authorized_keys", doc.Texts(u.SSHAuthorizedKeys)},
      {"user", u.UserAccount ? EncodeAccount(doc, *u.UserAccount) : doc.Text(u.User)},
  };
  // What the first five keys do not hold is left out when not given, so that
  // a seed of those keys alone is recorded as it always was.
  if (u.UsersGiven) kv.emplace_back("users", EncodeUsers(doc, u.Users));
  if (u.ChPasswd) kv.emplace_back("chpasswd", EncodeChPasswd(doc, *u.ChPasswd));
  if (u.SSHPwauth) kv.emplace_back("ssh_pwauth", doc.Bool(*u.SSHPwauth));
  return doc.Mapping(kv);
}

std::string userDataYAML(std::string_view text) {
  std::string_view body = platform::TrimSpace(stripCloudConfigHeader(text));
  // Must come before the count: a header without a line feed gives a view with no data, whose
  // pointer is no end point inside text.
  if (body.empty()) return {};
  // Blank lines stand in for the header and the leading blank lines, so that
  // the line numbers in error messages are those of the file.
  std::string numbered(
      std::count(text.data(), body.data(), '\n'), '\n');
  numbered.append(body);
  return numbered;
}

Result<UserData> ParseUserData(std::string_view text) {
  UserData u;
  TRY(parseSeedFile(userDataYAML(text), "user-data",
                    [&](const yaml::Node& root) { return DecodeUserData(root, &u); }));
  return u;
}

Result<UserData> LoadUserData(const std::string& path) {
  return ParseUserData(TRY(readSeedFile(path, "user-data")));
}

}  // namespace bootwright::cloudinit
