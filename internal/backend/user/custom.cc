// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/user/custom.h"

#include <cstddef>
#include <vector>

#include "internal/backend/script/script.h"

namespace bootwright::backend::user {

Result<void> customBackend::Apply(const cloudinit::UserData* next,
                                  const cloudinit::UserData*) {
  if (next == nullptr) return {};
  std::string keys;
  for (std::size_t i = 0; i < next->SSHAuthorizedKeys.size(); ++i) {
    if (i > 0) keys += '\n';
    keys += next->SSHAuthorizedKeys[i];
  }
  std::vector<std::string> vars{"CI_USER=" + next->User,
                                "CI_PASSWORD=" + next->Password,
                                "CI_SSH_AUTHORIZED_KEYS=" + keys};
  const std::vector<std::string> more = accountEnv(*next);
  vars.insert(vars.end(), more.begin(), more.end());
  return RunCustomScript(machine, "user", script, vars);
}

namespace {

std::string joined(const std::vector<std::string>& items, char sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

}  // namespace

std::vector<std::string> accountEnv(const cloudinit::UserData& u) {
  std::vector<std::string> env;
  std::size_t n = 0;
  for (const cloudinit::Account& a : u.Users) {
    if (a.Default) continue;
    const std::string p = "CI_USER_" + std::to_string(n++) + "_";
    auto text = [&](const char* name, const std::string& value) {
      if (!value.empty()) env.push_back(p + name + "=" + value);
    };
    env.push_back(p + "NAME=" + a.Name);
    text("GECOS", a.Gecos);
    text("HOMEDIR", a.Homedir);
    text("SHELL", a.Shell);
    text("UID", a.UID);
    text("PRIMARY_GROUP", a.PrimaryGroup);
    if (a.System) env.push_back(p + "SYSTEM=true");
    if (a.NoCreateHome) env.push_back(p + "NO_CREATE_HOME=true");
    text("GROUPS", joined(a.Groups, ','));
    text("SUDO", joined(a.Sudo, '\n'));
    env.push_back(p + "LOCK_PASSWD=" + (a.LockPasswd.value_or(true) ? "true" : "false"));
    // A crypt hash only: of clear text, the hash the pass made of it.
    text("PASSWORD", a.Passwd.empty() ? a.PlainTextHash : a.Passwd);
    text("SSH_AUTHORIZED_KEYS", joined(a.SSHAuthorizedKeys, '\n'));
  }
  if (n > 0) env.push_back("CI_USERS=" + std::to_string(n));
  if (u.ChPasswd) {
    std::size_t m = 0;
    for (const cloudinit::PasswordEntry& e : u.ChPasswd->Entries) {
      const std::string& hash = e.Hash.empty() ? e.ClearHash : e.Hash;
      if (e.Random || hash.empty()) continue;
      const std::string p = "CI_CHPASSWD_" + std::to_string(m++) + "_";
      env.push_back(p + "NAME=" + e.Name);
      env.push_back(p + "PASSWORD=" + hash);
    }
    if (m > 0) env.push_back("CI_CHPASSWD=" + std::to_string(m));
    env.push_back(std::string("CI_CHPASSWD_EXPIRE=") +
                  (u.ChPasswd->Expire.value_or(true) ? "true" : "false"));
  }
  if (u.SSHPwauth) {
    env.push_back(std::string("CI_SSH_PWAUTH=") + (*u.SSHPwauth ? "true" : "false"));
  }
  return env;
}

}  // namespace bootwright::backend::user
