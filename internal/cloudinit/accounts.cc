// SPDX-License-Identifier: Apache-2.0
#include "internal/cloudinit/accounts.h"

#include <string_view>
#include <utility>

#include "internal/cloudinit/passwords.h"
#include "internal/platform/quote.h"
#include "internal/platform/unicode.h"

namespace bootwright::cloudinit {

using platform::Error;
using platform::Fail;

namespace {

// Turns the YAML values of users, user, chpasswd and ssh_pwauth into plain structs, and the
// structs back into YAML nodes for the state file. The public decoders check the shape of a node,
// walk its keys or items and hand the values to the helpers here; the first error ends the walk
// and names the node's line when that is known. Passwords are sorted into crypt hashes and clear
// text as they are read, because the encoders write hashes and leave clear text out. No state is
// kept between calls.
Error lineError(const yaml::Node& node, std::string problem) {
  const int line = node.line();
  if (line <= 0) return Error("yaml: " + problem);
  return Error::Wrap("yaml: line " + std::to_string(line) + ": ",
                     Error::AtLine(line, std::move(problem)));
}

bool isScalar(const yaml::Node& node) { return node.kind() == yaml::Node::Kind::kScalar; }

// A list of texts, or one text of comma-separated names.
Result<void> decodeNames(const yaml::Node& node, std::vector<std::string>* out) {
  if (yaml::IsNull(&node)) {
    out->clear();
    return {};
  }
  if (isScalar(node)) {
    *out = SplitNames(node.value());
    return {};
  }
  // Decoded into a local list first, so an error leaves out as it was. Blank names are dropped as
  // in SplitNames, but a comma inside a list item does not split it.
  std::vector<std::string> names;
  TRY(yaml::DecodeTextList(&node, &names));
  out->clear();
  for (const std::string& n : names) {
    std::string_view t = platform::TrimSpace(n);
    if (!t.empty()) out->emplace_back(t);
  }
  return {};
}

// A rule, a list of rules, or false/null for none.
Result<void> decodeSudo(const yaml::Node& node, Account* a) {
  // Set before the value is looked at, so that null and false end as "given, with no rules" and
  // not as an absent key.
  a->SudoGiven = true;
  a->Sudo.clear();
  if (yaml::IsNull(&node)) return {};
  if (isScalar(node)) {
    bool value = true;
    // Only an unquoted false means none. A quoted "false" fails plain() and is kept as a rule, as
    // is a text that is no boolean.
    if (node.plain() && yaml::DecodeBool(&node, &value) && !value) return {};
    a->Sudo.emplace_back(node.value());
    return {};
  }
  return yaml::DecodeTextList(&node, &a->Sudo);
}

Result<void> decodeOptionalBool(const yaml::Node& node, std::optional<bool>* out) {
  if (yaml::IsNull(&node)) {
    out->reset();
    return {};
  }
  bool value = false;
  TRY(yaml::DecodeBool(&node, &value));
  *out = value;
  return {};
}

// passwd and hashed_passwd: a crypt hash; anything else is clear text,
// which a hash given beside it overrides.
Result<void> decodeHashKey(const yaml::Node& node, Account* a) {
  std::string text;
  TRY(yaml::DecodeText(&node, &text));
  // IsCryptHash takes an empty text for a hash, so without this return an empty passwd would wipe
  // clear text read earlier.
  if (text.empty()) return {};
  // A hash wins in either order. With passwd: pw before hashed_passwd: $6$a$b the clear text is
  // stored, then cleared; the other way round Passwd is already set and pw is dropped.
  if (IsCryptHash(text)) {
    a->Passwd = std::move(text);
    a->PlainTextPasswd.clear();
  } else if (a->Passwd.empty()) {
    a->PlainTextPasswd = std::move(text);
  }
  return {};
}

// Called for the keys of one account mapping. A key not named here reaches the last return and is
// ignored without an error.
Result<void> decodeAccountKey(std::string_view key, const yaml::Node& v, Account* a) {
  if (key == "name") return yaml::DecodeText(&v, &a->Name);
  if (key == "gecos") return yaml::DecodeText(&v, &a->Gecos);
  if (key == "homedir") return yaml::DecodeText(&v, &a->Homedir);
  if (key == "shell") return yaml::DecodeText(&v, &a->Shell);
  if (key == "uid") return yaml::DecodeText(&v, &a->UID);
  if (key == "primary_group") return yaml::DecodeText(&v, &a->PrimaryGroup);
  if (key == "system") return yaml::DecodeBool(&v, &a->System);
  if (key == "no_create_home") return yaml::DecodeBool(&v, &a->NoCreateHome);
  if (key == "groups") return decodeNames(v, &a->Groups);
  if (key == "sudo") return decodeSudo(v, a);
  if (key == "lock_passwd") return decodeOptionalBool(v, &a->LockPasswd);
  if (key == "passwd" || key == "hashed_passwd") return decodeHashKey(v, a);
  if (key == "plain_text_passwd") {
    std::string text;
    TRY(yaml::DecodeText(&v, &text));
    // Same precedence as in decodeHashKey: clear text counts only while no hash is stored. Of two
    // clear texts the later one stays.
    if (!text.empty() && a->Passwd.empty()) a->PlainTextPasswd = std::move(text);
    return {};
  }
  if (key == "plain_text_passwd_hash") return yaml::DecodeText(&v, &a->PlainTextHash);
  if (key == "ssh_authorized_keys" || key == "ssh-authorized-keys") {
    std::vector<std::string> keys;
    TRY(yaml::DecodeTextList(&v, &keys));
    a->SSHAuthorizedKeys.insert(a->SSHAuthorizedKeys.end(), keys.begin(), keys.end());
    return {};
  }
  return {};
}

// "NAME:PASSWORD", as chpasswd's list holds it.
// The line is never shown: it may be a password alone.
Result<PasswordEntry> passwordLine(const yaml::Node& at, std::size_t n,
                                   std::string_view line) {
  // The first colon ends the name, so a:b:c is name a with password b:c. A colon at position 0
  // would give an empty name and is refused.
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) {
    return Fail(lineError(at, "chpasswd list entry " + std::to_string(n) +
                                  " is not NAME:PASSWORD"));
  }
  PasswordEntry e;
  e.Name = line.substr(0, colon);
  const std::string password(line.substr(colon + 1));
  // The random markers are tested before the password's form. An empty password, as in "root:",
  // passes IsCryptHash and becomes an empty Hash.
  if (password == "R" || password == "RANDOM") {
    e.Random = true;
  } else if (IsCryptHash(password)) {
    e.Hash = password;
  } else {
    e.ClearText = password;
  }
  return e;
}

// Gathers the lines of a text or the items of a list, then parses them in one loop. Blank ones are
// dropped before counting: with a blank line between a:1 and b:2, an error calls b:2 entry 2.
Result<void> decodePasswordList(const yaml::Node& node, std::vector<PasswordEntry>* out) {
  if (yaml::IsNull(&node)) return {};
  std::vector<std::pair<const yaml::Node*, std::string>> lines;
  if (isScalar(node)) {
    std::string_view text = node.value();
    while (!text.empty()) {
      const std::size_t nl = text.find('\n');
      std::string_view line = platform::TrimSpace(text.substr(0, nl));
      if (!line.empty()) lines.emplace_back(&node, std::string(line));
      // Without this break a last line with no newline would call remove_prefix(npos + 1), which
      // wraps to 0, and the loop would never end.
      if (nl == std::string_view::npos) break;
      text.remove_prefix(nl + 1);
    }
  } else {
    TRY(yaml::ForEachItem(&node, [&](const yaml::Node& item) -> Result<void> {
      std::string line;
      TRY(yaml::DecodeText(&item, &line));
      std::string_view t = platform::TrimSpace(line);
      if (!t.empty()) lines.emplace_back(&item, std::string(t));
      return {};
    }));
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out->push_back(TRY(passwordLine(*lines[i].first, i + 1, lines[i].second)));
  }
  return {};
}

Result<void> decodePasswordUsers(const yaml::Node& node, std::vector<PasswordEntry>* out) {
  return yaml::ForEachItem(&node, [&](const yaml::Node& item) -> Result<void> {
    if (item.kind() != yaml::Node::Kind::kMapping) {
      return Fail(lineError(item, "a chpasswd users entry is a mapping of name, password and type"));
    }
    PasswordEntry e;
    std::string password, type;
    TRY(yaml::ForEachKey(&item, [&](std::string_view key, const yaml::Node& v) -> Result<void> {
      if (key == "name") return yaml::DecodeText(&v, &e.Name);
      if (key == "password") return yaml::DecodeText(&v, &password);
      if (key == "type") return yaml::DecodeText(&v, &type);
      // EncodeChPasswd writes this key with type text and no password, so such an entry reads back
      // with an empty ClearText and its ClearHash.
      if (key == "password_hash") return yaml::DecodeText(&v, &e.ClearHash);
      return {};
    }));
    if (e.Name.empty()) return Fail(lineError(item, "a chpasswd users entry needs a name"));
    // Random wins over the type given: {name: a, password: R, type: text} is a random entry.
    if (type == "RANDOM" || type == "random" || password == "R" || password == "RANDOM") {
      e.Random = true;
    } else if (type == "hash") {
      e.Hash = password;
    } else if (type == "text") {
      e.ClearText = password;
    } else if (type.empty()) {
      if (IsCryptHash(password)) {
        e.Hash = password;
      } else {
        e.ClearText = password;
      }
    } else {
      return Fail(lineError(item, "chpasswd users entry " + platform::QuoteIfUnprintable(e.Name) +
                                      ": type " + platform::Quote(type) +
                                      " is not text, hash or RANDOM"));
    }
    out->push_back(std::move(e));
    return {};
  });
}

}  // namespace

// Cuts at the commas and trims: "adm, docker ," gives adm and docker, the empty piece after the
// last comma being dropped. An empty text gives an empty list.
std::vector<std::string> SplitNames(std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    const std::size_t comma = text.find(',');
    std::string_view name = platform::TrimSpace(text.substr(0, comma));
    if (!name.empty()) out.emplace_back(name);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

// A missing name is no error here; DecodeUsers checks that for its own entries. *out is replaced
// only after the walk succeeds, so a failure leaves it untouched.
Result<void> DecodeAccount(const yaml::Node& node, Account* out) {
  if (node.kind() != yaml::Node::Kind::kMapping) {
    return Fail(lineError(node, "an account is a mapping with a name"));
  }
  Account a;
  TRY(yaml::ForEachKey(&node, [&](std::string_view key, const yaml::Node& v) {
    return decodeAccountKey(key, v, &a);
  }));
  *out = std::move(a);
  return {};
}

// out is cleared first and filled item by item, so after an error it may hold the entries before
// the bad one.
Result<void> DecodeUsers(const yaml::Node& node, std::vector<Account>* out) {
  out->clear();
  if (yaml::IsNull(&node)) return {};
  auto named = [&](std::string_view name) {
    Account a;
    // Only a bare name becomes the default entry. A mapping with name: default stays an ordinary
    // account of that name.
    if (name == "default") {
      a.Default = true;
    } else {
      a.Name = name;
    }
    out->push_back(std::move(a));
  };
  if (isScalar(node)) {
    for (const std::string& name : SplitNames(node.value())) named(name);
    return {};
  }
  return yaml::ForEachItem(&node, [&](const yaml::Node& item) -> Result<void> {
    if (isScalar(item)) {
      std::string_view name = platform::TrimSpace(item.value());
      if (name.empty()) return {};
      named(name);
      return {};
    }
    Account a;
    TRY(DecodeAccount(item, &a));
    if (a.Name.empty()) return Fail(lineError(item, "a users entry needs a name"));
    out->push_back(std::move(a));
    return {};
  });
}

Result<void> DecodeChPasswd(const yaml::Node& node, ChPasswd* out) {
  ChPasswd c;
  if (!yaml::IsNull(&node) && node.kind() != yaml::Node::Kind::kMapping) {
    return Fail(lineError(node, "chpasswd is a mapping of expire, list and users"));
  }
  // The walk only notes the two values. Decoding them afterwards puts the entries of list before
  // those of users, even where the document has users first.
  const yaml::Node* list = nullptr;
  const yaml::Node* users = nullptr;
  TRY(yaml::ForEachKey(&node, [&](std::string_view key, const yaml::Node& v) -> Result<void> {
    if (key == "expire") return decodeOptionalBool(v, &c.Expire);
    if (key == "list") list = &v;
    if (key == "users") users = &v;
    return {};
  }));
  if (list != nullptr) TRY(decodePasswordList(*list, &c.Entries));
  if (users != nullptr) TRY(decodePasswordUsers(*users, &c.Entries));
  *out = std::move(c);
  return {};
}

Result<void> DecodeSSHPwauth(const yaml::Node& node, std::optional<bool>* out) {
  // "unchanged" leaves the SSH server's setting as it is.
  if (isScalar(node) && node.value() == "unchanged") {
    out->reset();
    return {};
  }
  return decodeOptionalBool(node, out);
}

namespace {

using KeyValues = std::vector<yaml::Document::KeyValue>;

void text(yaml::Document& doc, KeyValues& kv, std::string_view key, const std::string& v) {
  if (!v.empty()) kv.emplace_back(key, doc.Text(v));
}
void texts(yaml::Document& doc, KeyValues& kv, std::string_view key,
           const std::vector<std::string>& v) {
  if (!v.empty()) kv.emplace_back(key, doc.Texts(v));
}
void flag(yaml::Document& doc, KeyValues& kv, std::string_view key, bool v) {
  if (v) kv.emplace_back(key, doc.Bool(true));
}

}  // namespace

// PlainTextPasswd is not written; PlainTextHash stands in for it. Default is not written either,
// so EncodeUsers has to handle that entry itself.
const yaml::Node* EncodeAccount(yaml::Document& doc, const Account& a) {
  KeyValues kv;
  text(doc, kv, "name", a.Name);
  text(doc, kv, "gecos", a.Gecos);
  text(doc, kv, "homedir", a.Homedir);
  text(doc, kv, "shell", a.Shell);
  text(doc, kv, "uid", a.UID);
  text(doc, kv, "primary_group", a.PrimaryGroup);
  flag(doc, kv, "system", a.System);
  flag(doc, kv, "no_create_home", a.NoCreateHome);
  texts(doc, kv, "groups", a.Groups);
  // Tests SudoGiven and not whether Sudo is empty: sudo: false must be written as an empty list to
  // differ from an absent key.
  if (a.SudoGiven) kv.emplace_back("sudo", doc.Texts(a.Sudo));
  if (a.LockPasswd) kv.emplace_back("lock_passwd", doc.Bool(*a.LockPasswd));
  text(doc, kv, "passwd", a.Passwd);
  text(doc, kv, "plain_text_passwd_hash", a.PlainTextHash);
  texts(doc, kv, "ssh_authorized_keys", a.SSHAuthorizedKeys);
  return doc.Mapping(kv);
}

const yaml::Node* EncodeUsers(yaml::Document& doc, const std::vector<Account>& users) {
  std::vector<const yaml::Node*> items;
  for (const Account& a : users) {
    items.push_back(a.Default ? doc.Text("default") : EncodeAccount(doc, a));
  }
  return doc.Sequence(items);
}

const yaml::Node* EncodeChPasswd(yaml::Document& doc, const ChPasswd& c) {
  KeyValues kv;
  if (c.Expire) kv.emplace_back("expire", doc.Bool(*c.Expire));
  if (!c.Entries.empty()) {
    std::vector<const yaml::Node*> items;
    for (const PasswordEntry& e : c.Entries) {
      KeyValues entry;
      entry.emplace_back("name", doc.Text(e.Name));
      // The three forms are those decodePasswordUsers reads back. With neither Hash nor ClearHash
      // the hash form is used, which preserves an empty password as an empty Hash. ClearText is
      // not written, so its ClearHash must be set before encoding.
      if (e.Random) {
        entry.emplace_back("type", doc.Text("RANDOM"));
      } else if (!e.Hash.empty() || e.ClearHash.empty()) {
        entry.emplace_back("password", doc.Text(e.Hash));
        entry.emplace_back("type", doc.Text("hash"));
      } else {
        entry.emplace_back("type", doc.Text("text"));
        entry.emplace_back("password_hash", doc.Text(e.ClearHash));
      }
      items.push_back(doc.Mapping(entry));
    }
    kv.emplace_back("users", doc.Sequence(items));
  }
  return doc.Mapping(kv);
}

}  // namespace bootwright::cloudinit
