// SPDX-License-Identifier: Apache-2.0
// The accounts of a seed beyond the one of user and password: the users list, user as a
// mapping, chpasswd, sudo rules and ssh_pwauth.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <unordered_set>

#include "internal/backend/user/accounts_internal.h"
#include "internal/backend/user/builtin_internal.h"
#include "internal/platform/dirs.h"
#include "internal/platform/fd.h"
#include "internal/platform/path.h"
#include "internal/platform/read.h"
#include "internal/platform/replace.h"
#include "internal/platform/root.h"
#include "internal/platform/log.h"
#include "internal/platform/quote.h"

namespace bootwright::backend::user {

using cloudinit::Account;
using cloudinit::UserData;
using platform::Error;
using platform::Fail;

namespace {

// A null u stands for no earlier seed and finds nothing. Default entries are skipped, because they
// stand for the target account, which targetPlan handles. The first entry of a name wins.
const Account* findEntry(const UserData* u, const std::string& name) {
  if (u == nullptr) return nullptr;
  for (const Account& a : u->Users) {
    if (!a.Default && a.Name == name) return &a;
  }
  return nullptr;
}

// An entry as the state compares it: without its clear text, which only
// the hash beside it stands for.
Account comparable(Account a) {
  a.PlainTextPasswd.clear();
  return a;
}

// The crypt hash an account's settings give it, and whether it came from
// clear text.
std::string settingsHash(const Account& a, bool* clear) {
  // A ready-made hash wins over one made from clear text. The flag matters later, because only a
  // password given as clear text is made to expire. With neither, the result is "" and no password
  // is set.
  if (!a.Passwd.empty()) {
    *clear = false;
    return a.Passwd;
  }
  *clear = !a.PlainTextHash.empty();
  return a.PlainTextHash;
}

// The target's: its mapping's, else password (its hash when clear text).
std::string targetHash(const UserData& u, bool* clear) {
  *clear = false;
  // The mapping comes first, but one without a password falls through to the seed's own. By then
  // settingsHash has set *clear back to false, so a ready-made u.Password is not marked as clear
  // text.
  if (u.UserAccount) {
    std::string h = settingsHash(*u.UserAccount, clear);
    if (!h.empty()) return h;
  }
  if (!u.PasswordHash.empty()) {
    *clear = true;
    return u.PasswordHash;
  }
  return u.Password;
}

// Looks at both places keys can come from, so that targetPlan can skip comparing and copying when
// there are none.
bool hasTargetKeys(const UserData& u) {
  return !u.SSHAuthorizedKeys.empty() || (u.UserAccount && !u.UserAccount->SSHAuthorizedKeys.empty());
}

// Whether targetKeys(a) == targetKeys(b), without making either.
bool sameTargetKeys(const UserData& a, const UserData& b) {
  // Static, so that the references below have something to refer to when there is no mapping.
  static const std::vector<std::string> kNone;
  const std::vector<std::string>& a2 = a.UserAccount ? a.UserAccount->SSHAuthorizedKeys : kNone;
  const std::vector<std::string>& b2 = b.UserAccount ? b.UserAccount->SSHAuthorizedKeys : kNone;
  // Only the totals have to agree, not the two lists one by one: the keys k1 and k2 count as the
  // same whether both are in one list or one is in each.
  if (a.SSHAuthorizedKeys.size() + a2.size() != b.SSHAuthorizedKeys.size() + b2.size()) {
    return false;
  }
  auto at = [](const UserData& u, const std::vector<std::string>& more,
               std::size_t i) -> const std::string& {
    // One index runs over both lists as if they were joined: with two keys in the first, i = 2
    // reads more[0].
    return i < u.SSHAuthorizedKeys.size() ? u.SSHAuthorizedKeys[i]
                                          : more[i - u.SSHAuthorizedKeys.size()];
  };
  for (std::size_t i = 0; i < a.SSHAuthorizedKeys.size() + a2.size(); ++i) {
    if (at(a, a2, i) != at(b, b2, i)) return false;
  }
  return true;
}

std::vector<std::string> targetKeys(const UserData& u) {
  std::vector<std::string> keys = u.SSHAuthorizedKeys;
  if (u.UserAccount) {
    // The seed's keys first, then the mapping's. sameTargetKeys walks them in this order too, so
    // the two have to be changed together.
    keys.insert(keys.end(), u.UserAccount->SSHAuthorizedKeys.begin(),
                u.UserAccount->SSHAuthorizedKeys.end());
  }
  return keys;
}

std::vector<std::string> targetGroups(const UserData& u, const AdminRights& admin,
                                      bool* optional) {
  *optional = false;
  // Groups the seed names are required, and applyPlan creates the missing ones. The configured
  // default groups are optional, and missing ones are passed over.
  if (u.UserAccount && !u.UserAccount->Groups.empty()) return u.UserAccount->Groups;
  // A seed that asks nothing of the account grants it nothing either.
  if (!isAdministrator(u) || !asksTarget(u)) return {};
  *optional = true;
  return cloudinit::SplitNames(admin.groups);
}

bool holdsControl(std::string_view text) {
  for (char c : text) {
    // char may be signed, and bytes of UTF-8 text would then be negative and count as control
    // characters.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) return true;
  }
  return false;
}

// Names a sudoers line can begin with: no word of its own grammar.
bool sudoersName(std::string_view name) {
  if (name.empty() || name == "ALL") return false;
  if (name.ends_with('$')) name.remove_suffix(1);
  for (char c : name) {
    // Plain ASCII ranges, so the answer does not depend on the locale as isalnum would.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return name.front() != '-';
}

// The group names of the account database's group file.
std::unordered_set<std::string> existingGroups(const platform::Machine& machine,
                                               const std::string& database_dir) {
  std::unordered_set<std::string> out;
  auto text = platform::ReadFile({machine.root, platform::JoinPath(database_dir, "group")});
  // A group file that cannot be read gives an empty set. The callers then take every group as
  // missing: required ones go to groupadd, optional ones are skipped.
  if (!text) return out;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    const std::size_t colon = line.find(':');
    // The name is what stands before the first colon, so "adm:x:4:" gives "adm". Lines without a
    // colon or with nothing before it are ignored.
    if (colon != std::string_view::npos && colon > 0) out.emplace(line.substr(0, colon));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return out;
}

Result<platform::Account> ensureAccount(const platform::Machine& machine,
                                        const AccountPlan& plan, bool* created) {
  if (!plan.settings) return ensureUser(machine, plan.name, created);
  // An account that is already there is returned as it is. Shell, home, uid and the other settings
  // below go only to useradd, so changing them later does not alter the account.
  if (Result<platform::Account> found = machine.LookupUser(plan.name)) return found;
  const Account& a = *plan.settings;
  std::vector<std::string> args{a.NoCreateHome ? "-M" : "-m"};
  // An empty setting leaves its flag out, so useradd's own default applies.
  auto option = [&](const char* flag, const std::string& value) {
    if (!value.empty()) args.insert(args.end(), {flag, value});
  };
  option("-c", a.Gecos);
  option("-d", a.Homedir);
  option("-s", a.Shell);
  option("-u", a.UID);
  option("-g", a.PrimaryGroup);
  if (a.System) args.emplace_back("-r");
  args.push_back(plan.name);
  TRY(machine.RunQuiet({.program = "useradd", .args = std::move(args)}));
  *created = true;
  // Looked up again to learn the ids and the home that useradd chose.
  return machine.LookupUser(plan.name);
}

// Runs before the first command of applyPlan, so a bad name, hash, group or uid fails while the
// machine is still unchanged.
Result<void> checkPlan(const AccountPlan& plan) {
  TRY(checkName(plan.name));
  if (plan.set_password) TRY(checkHash(plan.name, plan.hash));
  for (const std::string& g : plan.groups) TRY(checkGroup(plan.name, g));
  if (plan.settings) {
    if (!plan.settings->PrimaryGroup.empty()) {
      TRY(checkGroup(plan.name, plan.settings->PrimaryGroup));
    }
    if (!plan.settings->UID.empty() && !isNumeric(plan.settings->UID)) {
      return Fail("user " + platform::QuoteIfUnprintable(plan.name) + ": uid " +
                  platform::Quote(plan.settings->UID) + " is not a number");
    }
  }
  return {};
}

}  // namespace

// Without a users list the target gets the default groups and sudo rule. With one it gets them
// only if the list has a default entry, so a list that is given but empty takes them away.
bool isAdministrator(const UserData& u) {
  if (!u.UsersGiven) return true;
  return std::any_of(u.Users.begin(), u.Users.end(), [](const Account& a) { return a.Default; });
}

// Whether the seed says anything about the target itself. targetGroups and sudoLines grant their
// defaults only if it does.
bool asksTarget(const UserData& u) {
  return !u.User.empty() || !u.Password.empty() || !u.SSHAuthorizedKeys.empty() ||
         u.UserAccount.has_value();
}

bool configuresTarget(const UserData& u) { return isAdministrator(u) || asksTarget(u); }

// A password expires unless chpasswd says expire: false; leaving out chpasswd or its expire means
// yes.
bool expires(const UserData& u) {
  return !u.ChPasswd || u.ChPasswd->Expire.value_or(true);
}

// Turns the difference between two seeds into steps for applyPlan. With prev null, as for a first
// seed, everything that has a value counts as new. With prev given, a part that did not change
// gives no step, so changes made on the machine since are not overwritten.
AccountPlan targetPlan(const std::string& name, const UserData& next, const UserData* prev,
                       const AdminRights& admin) {
  AccountPlan p;
  p.name = name;
  p.settings = next.UserAccount;
  bool clear = false, prev_clear = false;
  p.hash = targetHash(next, &clear);
  const std::string prev_hash = prev ? targetHash(*prev, &prev_clear) : std::string();
  p.set_password = !p.hash.empty() && p.hash != prev_hash;
  // Only a password that is newly set and came from clear text expires. A hash does not, and an
  // unchanged password is not made to expire again.
  p.expire = p.set_password && clear && expires(next);
  p.groups = targetGroups(next, admin, &p.groups_optional);
  bool unused = false;
  // The lists are compared in order, so merely reordering them joins again. That does no harm,
  // because usermod is called with -a.
  p.join = !p.groups.empty() &&
           (prev == nullptr || targetGroups(*prev, admin, &unused) != p.groups);
  // Unless its mapping asks for it, the target is not locked. Entries of the users list have the
  // opposite default, in entryPlans.
  const bool lock = next.UserAccount && next.UserAccount->LockPasswd.value_or(false);
  p.lock = lock && (prev == nullptr || prev->UserAccount != next.UserAccount);
  // Compared in place: the key list may be as large as user-data's limits
  // allow, and is copied only when it is to be merged.
  p.set_keys = hasTargetKeys(next) && (prev == nullptr || !sameTargetKeys(*prev, next));
  if (p.set_keys) p.keys = targetKeys(next);
  return p;
}

// Gives a plan for each entry that is not a default one, even when it did not change. Such a plan
// holds only the name and settings, so applyPlan still makes an account that has gone missing but
// changes nothing else on it.
std::vector<AccountPlan> entryPlans(const UserData& next, const UserData* prev) {
  std::vector<AccountPlan> out;
  for (const Account& a : next.Users) {
    if (a.Default) continue;
    const Account* before = findEntry(prev, a.Name);
    const bool changed = before == nullptr || comparable(*before) != comparable(a);
    AccountPlan p;
    p.name = a.Name;
    p.settings = a;
    if (changed) {
      bool clear = false, prev_clear = false;
      p.hash = settingsHash(a, &clear);
      // Compared with the earlier hash by itself, so an entry changed only in, say, its groups
      // does not set its password again.
      p.set_password =
          !p.hash.empty() && (before == nullptr || settingsHash(*before, &prev_clear) != p.hash);
      p.expire = p.set_password && clear && expires(next);
      p.groups = a.Groups;
      p.join = !p.groups.empty() && (before == nullptr || before->Groups != a.Groups);
      // Locked unless the entry says otherwise, and again on any change of the entry, because a
      // newly set password would replace the locked one.
      p.lock = a.LockPasswd.value_or(true);
      p.set_keys = !a.SSHAuthorizedKeys.empty() &&
                  (before == nullptr || before->SSHAuthorizedKeys != a.SSHAuthorizedKeys);
      if (p.set_keys) p.keys = a.SSHAuthorizedKeys;
    }
    out.push_back(std::move(p));
  }
  return out;
}

Result<void> checkGroup(const std::string& account, const std::string& group) {
  // Borrows the sudoers name rule, which also fits here: applyPlan joins the names with commas, so
  // a comma would split one in two, and a leading "-" would be read as an option by groupadd.
  if (sudoersName(group) && group != "ALL") return {};
  return Fail("user " + platform::QuoteIfUnprintable(account) + ": group " +
              platform::Quote(group) +
              " is not a group name; use letters, digits, \".\", \"_\" and \"-\", not "
              "\"-\" first");
}

// The number n, counted from 1, only goes into the message. An account name that sudoers cannot
// hold gets a message of its own, as the rule is not at fault then.
Result<void> checkSudoRule(const std::string& account, std::size_t n,
                           const std::string& rule) {
  std::string_view reason;
  if (holdsControl(rule)) {
    reason = "holds a line feed or another control character; a rule is one line";
  } else if (rule.ends_with('\\')) {
    reason = "ends with \"\\\", which would join the next line to it";
  } else if (!sudoersName(account)) {
    return Fail("user " + platform::QuoteIfUnprintable(account) +
                ": sudo rules need a user name of letters, digits, \".\", \"_\" and \"-\"");
  } else {
    return {};
  }
  return Fail("user " + platform::QuoteIfUnprintable(account) + ": sudo rule " +
              std::to_string(n) + " " + std::string(reason));
}

// Gives the lines of the sudoers file, target first, then the users in their order. The flag stays
// true unless a rule the seed itself names is among them; applySudo uses it to decide whether a
// machine without sudo is a failure.
std::vector<std::string> sudoLines(const std::string& target, const UserData& u,
                                   const AdminRights& admin, bool* optional) {
  std::vector<std::string> lines;
  *optional = true;
  if (!target.empty() && configuresTarget(u)) {
    // A mapping that gives sudo replaces the configured default even when its list is empty, which
    // is how a seed takes the default rule away from the target.
    if (u.UserAccount && u.UserAccount->SudoGiven) {
      for (const std::string& r : u.UserAccount->Sudo) {
        if (!r.empty()) lines.push_back(target + " " + r);
      }
      *optional = lines.empty();
    } else if (isAdministrator(u) && asksTarget(u)) {
      bool clear = false;
      std::string rule = admin.sudo;
      // Keys only: there is no password to type.
      if (rule == "auto") {
        // "auto" grants sudo without a password to an account that has keys and no password. With
        // a password, or with neither, it becomes "none" and no line is written.
        rule = targetHash(u, &clear).empty() && !targetKeys(u).empty() ? "ALL=(ALL) NOPASSWD:ALL"
                                                                        : "none";
      }
      if (!rule.empty() && rule != "none") lines.push_back(target + " " + rule);
    }
  }
  for (const Account& a : u.Users) {
    if (a.Default) continue;
    for (const std::string& r : a.Sudo) {
      if (r.empty()) continue;
      lines.push_back(a.Name + " " + r);
      *optional = false;
    }
  }
  return lines;
}

Result<void> checkSudoRules(const UserData& u) {
  auto check = [](const std::string& name, const std::vector<std::string>& rules) -> Result<void> {
    // Counted from 1 for the message. An account without rules is not checked at all, so its name
    // may be one that sudoers cannot hold.
    for (std::size_t i = 0; i < rules.size(); ++i) TRY(checkSudoRule(name, i + 1, rules[i]));
    return {};
  };
  if (u.UserAccount) TRY(check(u.User, u.UserAccount->Sudo));
  for (const Account& a : u.Users) TRY(check(a.Name, a.Sudo));
  return {};
}

// Picks the chpasswd entries whose password is new. Nothing is run here; the result lists the
// hashes to set and the names to expire.
PasswordPlan passwordPlan(const UserData& next, const UserData* prev) {
  PasswordPlan plan;
  if (!next.ChPasswd) return plan;
  for (const cloudinit::PasswordEntry& e : next.ChPasswd->Entries) {
    if (e.Random) {
      platform::LogLine("bootwright: user-data: chpasswd: a random password for " +
                        platform::QuoteIfUnprintable(e.Name) +
                        " is not supported; its password is left as it is");
      continue;
    }
    // A ready-made hash wins over the one made from clear text, as in settingsHash. An entry with
    // neither is skipped.
    const std::string& hash = e.Hash.empty() ? e.ClearHash : e.Hash;
    if (hash.empty()) continue;
    std::string before;
    if (prev != nullptr && prev->ChPasswd) {
      for (const cloudinit::PasswordEntry& p : prev->ChPasswd->Entries) {
        // The last entry of a name in the earlier seed wins, since it would have been set last. If
        // that one was random and has no hash, before is empty and the new hash counts as changed.
        if (p.Name == e.Name) before = p.Hash.empty() ? p.ClearHash : p.Hash;
      }
    }
    if (hash == before) continue;
    plan.set.emplace_back(e.Name, hash);
    // As with the accounts, only a password that came from clear text expires.
    if (e.Hash.empty() && expires(next)) plan.expire.push_back(e.Name);
  }
  return plan;
}

// Carries out one plan in a fixed order: checks, primary group, account, home, groups, password,
// lock, keys. The first failure returns and leaves the earlier steps in place. done is filled in
// along the way, so what it holds at a failure tells what was changed until then.
Result<void> applyPlan(const platform::Machine& machine, const std::string& database_dir,
                       const AccountPlan& plan, Applied* done) {
  TRY(checkPlan(plan));
  const std::string shown = platform::QuoteIfUnprintable(plan.name);
  auto failed = [&](std::string_view step, const Error& e) {
    return Fail(Error::Wrap("user " + shown + ": " + std::string(step), e));
  };
  const bool changes = plan.join || plan.set_password || plan.lock || plan.set_keys;
  // A failed lookup means ensureAccount is about to run useradd. For an account that exists the
  // primary group is not used, so it is not created either.
  if (plan.settings && !plan.settings->PrimaryGroup.empty() &&
      !machine.LookupUser(plan.name)) {
    // useradd -g wants the group to exist.
    const std::string& g = plan.settings->PrimaryGroup;
    // groupadd fails on a group that exists, so it is run only for a missing one.
    if (!existingGroups(machine, database_dir).contains(g)) {
      if (auto r = machine.RunQuiet({.program = "groupadd", .args = {g}}); !r) {
        return failed("", r.error());
      }
      done->database = true;
    }
  }
  bool created = false;
  Result<platform::Account> account = ensureAccount(machine, plan, &created);
  // An account made without a home (no_create_home) is not given one later.
  const bool homeless = plan.settings && plan.settings->NoCreateHome;
  if (account && !created && !homeless) {
    // Passes on the same flag as ensureAccount, so a home made for an account that was already
    // there is reported in done like that of a new account.
    if (Result<void> r = ensureHome(machine, plan.name, *account, &created); !r) {
      return failed("", r.error());
    }
  }
  if (!account) return failed("", account.error());
  if (created) {
    done->created = true;
    done->homes.push_back(account->home);
  }
  // Keeps the first account that was made or changed; later plans sharing this done do not replace
  // it.
  if ((created || changes) && done->shown.empty()) done->shown = shown;

  if (plan.join) {
    // Read now rather than earlier, since groupadd and useradd above may have added groups.
    const std::unordered_set<std::string> existing = existingGroups(machine, database_dir);
    std::string list;
    for (const std::string& g : plan.groups) {
      if (!existing.contains(g)) {
        if (plan.groups_optional) continue;
        if (auto r = machine.RunQuiet({.program = "groupadd", .args = {g}}); !r) {
          return failed("joining groups: ", r.error());
        }
      }
      if (!list.empty()) list += ",";
      list += g;
    }
    // Empty when every group was optional and missing; usermod is then not run and the database
    // does not count as changed.
    if (!list.empty()) {
      // -a adds to the account's groups; without it -G would take the account out of every group
      // not in the list.
      if (auto r = machine.RunQuiet({.program = "usermod", .args = {"-a", "-G", list, plan.name}});
          !r) {
        return failed("joining groups: ", r.error());
      }
      done->database = true;
    }
  }
  if (plan.set_password) {
    if (Result<void> r = set_password(machine, plan.name, plan.hash); !r) {
      return failed("setting password: ", r.error());
    }
    done->database = true;
    if (plan.expire) {
      // Day 0 as the date of the last change makes the account choose a new password at its next
      // login. It has to follow the setting of the password, which records a date of its own.
      if (auto r = machine.RunQuiet({.program = "chage", .args = {"-d", "0", plan.name}}); !r) {
        return failed("expiring password: ", r.error());
      }
    }
  }
  // Comes after the password, because usermod -L works by marking the stored hash; a hash set
  // afterwards would come without the mark and leave the account unlocked.
  if (plan.lock) {
    if (auto r = machine.RunQuiet({.program = "usermod", .args = {"-L", plan.name}}); !r) {
      return failed("locking password: ", r.error());
    }
    done->database = true;
  }
  if (plan.set_keys) {
    if (Result<void> r = addAuthorizedKeys(machine, *account, plan.keys); !r) {
      return failed("adding ssh keys: ", r.error());
    }
  }
  return {};
}

Result<void> builtinBackend::applySudo(const std::string& target, const UserData& next,
                                       const UserData* prev) const {
  bool optional = true, prev_optional = true;
  const std::vector<std::string> lines = sudoLines(target, next, admin, &optional);
  std::vector<std::string> before;
  if (prev != nullptr) before = sudoLines(target, *prev, admin, &prev_optional);
  // With an earlier seed the lines themselves are compared, so going from one rule to none still
  // gets past this and removes the file below. Without one there is something to do only if there
  // are lines.
  if (prev != nullptr ? lines == before : lines.empty()) return {};
  // The default rule's account too: its name begins a line of sudoers.
  for (const std::string& line : lines) {
    // Each line was put together as a name, a space and a rule, so the first space splits it: "ann
    // ALL=(ALL) ALL" gives "ann" and "ALL=(ALL) ALL".
    const std::string name = line.substr(0, line.find(' '));
    TRY(checkSudoRule(name, 1, line.substr(name.size() + 1)));
  }
  std::string text =
      "# Written by bootwright from the seed's accounts; replaced whole when they change.\n";
  for (const std::string& line : lines) text += line + "\n";
  if (!platform::Exists({machine.root, sudoersConfig})) {
    // Only the configured defaults may go without sudo installed.
    if (optional) return {};
    return Fail("sudo rules: sudo is not installed (no " + machine.root.Show(sudoersConfig) +
                ")");
  }
  // No rules are left, so the file goes instead of staying with only its heading. A file that is
  // already missing counts as removed.
  if (lines.empty()) {
    platform::Root::Entry entry;
    if (machine.root.Locate(sudoersFile, &entry) == 0 &&
        ::unlinkat(entry.at, entry.name.c_str(), 0) == 0) {
      return {};
    }
    if (errno == ENOENT) return {};
    return Fail(Error::FromErrno("remove", machine.root.Show(sudoersFile), errno));
  }
  auto wrap = [](const Error& e) { return Fail(Error::Wrap("sudo rules: ", e)); };
  if (auto r = platform::MkdirAll({machine.root, platform::DirName(sudoersFile)}, 0755); !r) {
    return wrap(r.error());
  }
  // 0440 is the mode sudo expects of its files. The text goes to a temporary file first, so the
  // old rules hold until Commit.
  auto file = platform::FileReplacement::Begin({machine.root, sudoersFile}, 0440,
                                               platform::Ownership::kFresh);
  if (!file) return wrap(file.error());
  if (auto r = file->Write(text); !r) return wrap(r.error());
  // sudo reads no file of sudoers.d whose name holds a ".", so the new file
  // does not count before it took the old one's place.
  if (auto r = machine.RunQuiet({.program = "visudo", .args = {"-cf", file->temp_path()}}); !r) {
    return wrap(r.error());
  }
  // Reached only when visudo accepted the file. A syntax error under sudoers.d can make sudo fail
  // for everyone, so a file that was turned down must not take the old one's place.
  if (auto r = file->Commit(); !r) return wrap(r.error());
  return {};
}

Result<void> builtinBackend::applySSHPwauth(const UserData& next, const UserData* prev) const {
  // A seed that says nothing about ssh_pwauth leaves the server's settings, and a drop-in from
  // before, as they are.
  if (!next.SSHPwauth) return {};
  // Set to the same value as last time, so the file is not rewritten and the server not reloaded;
  // an edit made to the drop-in since then stays.
  if (prev != nullptr && prev->SSHPwauth == next.SSHPwauth) return {};
  auto wrap = [](const Error& e) { return Fail(Error::Wrap("ssh_pwauth: ", e)); };
  const std::string text = std::string(
                               "# Written by bootwright from the seed's ssh_pwauth.\n"
                               "PasswordAuthentication ") +
                           (*next.SSHPwauth ? "yes" : "no") + "\n";
  if (auto r = platform::MkdirAll({machine.root, platform::DirName(sshdDropIn)}, 0755); !r) {
    return wrap(r.error());
  }
  // Written before the reload below, which would otherwise have the server read the old setting
  // again.
  if (auto r = platform::ReplaceFile({machine.root, sshdDropIn}, text, 0644); !r) {
    return wrap(r.error());
  }
  // A running SSH server reads it again; one that has not started yet reads
  // it when it starts.
  if (auto r = machine.RunQuiet(
          {.program = "systemctl", .args = {"try-reload-or-restart", "ssh.service"}});
      !r) {
    return wrap(r.error());
  }
  return {};
}

}  // namespace bootwright::backend::user
