// SPDX-License-Identifier: Apache-2.0
#include "internal/cloudinit/passwords.h"

#include <crypt.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "internal/cloudinit/userdata.h"

namespace bootwright::cloudinit {

using platform::Error;
using platform::Fail;
using platform::Result;

namespace {

constexpr std::string_view kCryptAlphabet =
    "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

bool ofAlphabet(std::string_view text) {
  return text.find_first_not_of(kCryptAlphabet) == std::string_view::npos;
}

// The "$ID$" methods of libxcrypt.
constexpr std::string_view kMethods[] = {
    "1", "2a", "2b", "2x", "2y", "3", "5", "6", "7", "gy", "md5", "sha1", "y",
};

std::vector<std::string_view> splitDollar(std::string_view text) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t d = text.find('$');
    parts.push_back(text.substr(0, d));
    if (d == std::string_view::npos) return parts;
    text.remove_prefix(d + 1);
  }
}

// "$ID$", the parameters and salt, "$" and a checksum, all of the crypt
// alphabet ("=" and "," too in the parameters). The lengths are left to
// the method: a hash taken for clear text would become the password itself,
// which is worse than a clear text taken for a hash, which locks the
// account.
bool isDollarHash(std::string_view text) {
  const std::vector<std::string_view> parts = splitDollar(text);
  if (parts.size() < 4 || !parts[0].empty()) return false;
  // Sun's MD5 gives its rounds beside its name: "$md5,rounds=N$".
  const std::string_view id = parts[1].substr(0, parts[1].find(','));
  if (id.size() != parts[1].size() && id != "md5") return false;
  if (std::find(std::begin(kMethods), std::end(kMethods), id) == std::end(kMethods)) {
    return false;
  }
  const std::string_view checksum = parts.back();
  if (checksum.empty() || !ofAlphabet(checksum)) return false;
  const std::string params = std::string(kCryptAlphabet) + "=,";
  for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
    if (parts[i].find_first_not_of(params) != std::string_view::npos) return false;
  }
  const std::string setting(text);
  return crypt_checksalt(setting.c_str()) != CRYPT_SALT_INVALID;
}

}  // namespace

bool IsCryptHash(std::string_view text) {
  while (text.starts_with('!')) text.remove_prefix(1);  // a locked password
  if (text.empty() || text == "*") return true;
  if (text.starts_with('$')) return isDollarHash(text);
  if (text.size() == 13) return ofAlphabet(text);  // traditional DES
  if (text.size() == 20 && text.front() == '_') return ofAlphabet(text.substr(1));
  return false;
}

Result<std::string> HashClearText(const std::string& clear) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn(nullptr, 0, nullptr, 0, setting, sizeof setting) == nullptr) {
    return Fail(Error(std::string("hashing a password: crypt_gensalt: ") + std::strerror(errno)));
  }
  auto data = std::make_unique<crypt_data>();
  const char* hash = crypt_rn(clear.c_str(), setting, data.get(), sizeof *data);
  if (hash == nullptr || hash[0] == '*') {
    return Fail(Error(std::string("hashing a password: crypt: ") + std::strerror(errno)));
  }
  std::string out(hash);
  // The clear text does not stay behind in memory we give back.
  explicit_bzero(data.get(), sizeof *data);
  return out;
}

bool MatchesHash(const std::string& clear, const std::string& hash) {
  if (hash.empty() || hash.starts_with('!') || hash.starts_with('*')) return false;
  auto data = std::make_unique<crypt_data>();
  const char* out = crypt_rn(clear.c_str(), hash.c_str(), data.get(), sizeof *data);
  const bool same = out != nullptr && out[0] != '*' && hash == out;
  explicit_bzero(data.get(), sizeof *data);
  return same;
}

Result<std::string> HashFor(const std::string& clear, const std::string& previous) {
  if (MatchesHash(clear, previous)) return previous;
  return HashClearText(clear);
}

namespace {

const Account* findAccount(const std::vector<Account>& accounts, const std::string& name) {
  for (const Account& a : accounts) {
    if (!a.Default && a.Name == name) return &a;
  }
  return nullptr;
}

Result<void> hashAccount(Account* a, const Account* prev) {
  if (a->PlainTextPasswd.empty()) {
    a->PlainTextHash.clear();
    return {};
  }
  a->PlainTextHash = TRY(HashFor(a->PlainTextPasswd, prev ? prev->PlainTextHash : ""));
  return {};
}

}  // namespace

Result<void> HashClearTexts(UserData* next, const UserData* prev) {
  next->PasswordHash.clear();
  if (!next->Password.empty() && !IsCryptHash(next->Password)) {
    // A record read from the state holds the hash in Password itself.
    const std::string previous =
        prev == nullptr ? "" : prev->PasswordHash.empty() ? prev->Password : prev->PasswordHash;
    next->PasswordHash = TRY(HashFor(next->Password, previous));
  }
  if (next->UserAccount) {
    const Account* before =
        prev != nullptr && prev->UserAccount ? &*prev->UserAccount : nullptr;
    TRY(hashAccount(&*next->UserAccount, before));
  }
  for (Account& a : next->Users) {
    if (a.Default) continue;
    TRY(hashAccount(&a, prev ? findAccount(prev->Users, a.Name) : nullptr));
  }
  if (next->ChPasswd) {
    for (PasswordEntry& e : next->ChPasswd->Entries) {
      if (e.ClearText.empty()) {
        e.ClearHash.clear();
        continue;
      }
      std::string previous;
      if (prev != nullptr && prev->ChPasswd) {
        for (const PasswordEntry& p : prev->ChPasswd->Entries) {
          if (p.Name == e.Name && !p.ClearHash.empty()) previous = p.ClearHash;
        }
      }
      e.ClearHash = TRY(HashFor(e.ClearText, previous));
    }
  }
  return {};
}

UserData AsRecorded(const UserData& u) {
  UserData out = u;
  if (!out.Password.empty() && !IsCryptHash(out.Password)) out.Password = out.PasswordHash;
  out.PasswordHash.clear();
  if (out.UserAccount) out.UserAccount->PlainTextPasswd.clear();
  for (Account& a : out.Users) a.PlainTextPasswd.clear();
  if (out.ChPasswd) {
    for (PasswordEntry& e : out.ChPasswd->Entries) {
      e.ClearText.clear();
      // Only a password from clear text is recorded with its hash.
      if (!e.Hash.empty() || e.Random) e.ClearHash.clear();
    }
  }
  return out;
}

}  // namespace bootwright::cloudinit
