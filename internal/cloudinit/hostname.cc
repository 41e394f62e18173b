// SPDX-License-Identifier: Apache-2.0
#include "internal/cloudinit/hostname.h"

namespace bootwright::cloudinit {

// Picks the machine's name from the first source that is not empty and tells who edits /etc/hosts;
// the chosen name goes into a copy of the user data, so the caller's record stays unchanged.
std::string ChosenFQDN(const UserData& user, const MetaData* meta) {
  if (!user.FQDN.empty()) return user.FQDN;
  if (!user.Hostname.empty()) return user.Hostname;
  if (meta != nullptr) return meta->LocalHostname;
  return {};
}

UserData WithChosenFQDN(const UserData& user, const MetaData* meta) {
  UserData u = user;
  u.FQDN = ChosenFQDN(user, meta);
  return u;
}

// A value that KnownManageEtcHosts rejects, such as "sometimes", still counts as managed.
bool ManagesEtcHosts(const UserData& user) { return user.ManageEtcHosts != "false"; }

bool KnownManageEtcHosts(const std::string& value) {
  return value.empty() || value == "true" || value == "false" || value == "localhost" ||
         value == "template";
}

}  // namespace bootwright::cloudinit
