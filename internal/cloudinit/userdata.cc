// SPDX-License-Identifier: Apache-2.0
#include "internal/cloudinit/userdata.h"

#include <algorithm>
#include <utility>

#include "internal/cloudinit/seed_file.h"
#include "internal/cloudinit/userdata_internal.h"
#include "internal/platform/unicode.h"

namespace bootwright::cloudinit {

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
    {"user", [](const yaml::Node& v, UserData* u) { return yaml::DecodeText(&v, &u->User); }},
    {"hostname",
     [](const yaml::Node& v, UserData* u) { return yaml::DecodeText(&v, &u->Hostname); }},
    {"manage_etc_hosts", decodeManageEtcHosts},
};

}  // namespace

std::span<const yaml::Field<UserData>> UserDataFields() { return kUserDataFields; }

Result<void> DecodeUserData(const yaml::Node& node, UserData* out) {
  return yaml::DecodeFields(&node, UserDataFields(), out);
}

const yaml::Node* EncodeUserData(yaml::Document& doc, const UserData& u) {
  return doc.Mapping({
      {"fqdn", doc.Text(u.FQDN)},
      {"package_upgrade", doc.Bool(u.PackageUpgrade)},
      {"password", doc.Text(u.Password)},
      {"ssh_authorized_keys", doc.Texts(u.SSHAuthorizedKeys)},
      {"user", doc.Text(u.User)},
  });
}

std::string userDataYAML(std::string_view text) {
  std::string_view body = platform::TrimSpace(stripCloudConfigHeader(text));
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
