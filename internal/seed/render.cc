// SPDX-License-Identifier: Apache-2.0
#include "internal/seed/render.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "internal/backend/network/systemd.h"
#include "internal/backend/system/builtin.h"
#include "internal/backend/user/builtin.h"
#include "internal/cloudinit/datasource.h"
#include "internal/config/config.h"
#include "internal/platform/dirs.h"
#include "internal/platform/machine.h"
#include "internal/platform/process.h"
#include "internal/platform/quote.h"
#include "internal/platform/read.h"
#include "internal/platform/replace.h"
#include "internal/platform/root.h"
#include "internal/platform/userdb.h"
#include "internal/run/run.h"
#include "internal/seed/check.h"
#include "internal/seed/render_internal.h"
#include "internal/state/state.h"

namespace bootwright::seed {

using platform::Account;
using platform::Error;
using platform::Fail;

namespace {

// The largest root/etc/passwd read: a user database of several hundred
// thousand accounts.
constexpr std::size_t kMaxPasswdBytes = 64 << 20;

// The accounts of the machine that root stands for: those of root's
// /etc/passwd, and those that useradd would have made. Homes are paths in
// root, and every account is the caller's, so that the key file can be
// written and handed over without root.
class Accounts {
 public:
  // Read only when a regular file within the limit: a FIFO or a device
  // there must neither hold nor flood the render, and counts as no
  // accounts, as a missing file does. A file beyond a mount point inside
  // root is not read at all: the error.
  static Result<Accounts> Load(const platform::Root& root) {
    Accounts accounts;
    auto text = platform::ReadRegularFile({root, "/etc/passwd"}, kMaxPasswdBytes);
    if (!text) {
      if (text.error().sys_errno() == EXDEV) return Fail(text.error());
      return accounts;
    }
    if (text->empty()) return accounts;
    FILE* f = ::fmemopen(text->data(), text->size(), "r");
    if (f == nullptr) return accounts;
    while (passwd* pw = ::fgetpwent(f)) {
      accounts.add(pw->pw_name, pw->pw_uid, pw->pw_dir);
    }
    ::fclose(f);
    return accounts;
  }

  void add(const std::string& name, std::optional<uid_t> uid, const std::string& home) {
    entries_.push_back({uid, Account{name, ::getuid(), ::getgid(), home}});
  }

  Result<Account> byName(const std::string& name) const {
    for (const auto& e : entries_) {
      if (e.account.name == name) return e.account;
    }
    return Fail("user: unknown user " + name);
  }

  Result<Account> byUid(uid_t uid) const {
    for (const auto& e : entries_) {
      if (e.uid == uid) return e.account;
    }
    return Fail("user: unknown userid " + std::to_string(uid));
  }

 private:
  struct Entry {
    std::optional<uid_t> uid;  // in root's /etc/passwd; none for a made account
    Account account;
  };
  std::vector<Entry> entries_;
};

// text with every occurrence of each secret replaced by its kind.
std::string masked(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    const std::string kind = hashKind(secret);
    for (std::size_t at = 0; (at = text.find(secret, at)) != std::string::npos;
         at += kind.size()) {
      text.replace(at, secret.size(), kind);
    }
  }
  return text;
}

// Every password and hash of u, longest first, so that one held in another
// is masked as part of it.
std::vector<std::string> secretsOf(const cloudinit::UserData& u) {
  std::vector<std::string> out{u.Password, u.PasswordHash};
  auto account = [&](const cloudinit::Account& a) {
    out.insert(out.end(), {a.Passwd, a.PlainTextPasswd, a.PlainTextHash});
  };
  if (u.UserAccount) account(*u.UserAccount);
  for (const cloudinit::Account& a : u.Users) account(a);
  if (u.ChPasswd) {
    for (const cloudinit::PasswordEntry& e : u.ChPasswd->Entries) {
      out.insert(out.end(), {e.Hash, e.ClearText, e.ClearHash});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    return a.size() > b.size();
  });
  return out;
}

// One program of the plan: the command line, then its standard input and
// the environment entries it gets beyond the process's own, indented.
std::string describe(const platform::Command& c, const std::vector<std::string>& secret) {
  std::string out = shellQuote(c.program);
  for (const std::string& a : c.args) out += " " + shellQuote(masked(a, secret));
  out += "\n";
  if (c.stdin_text) {
    std::string text = masked(*c.stdin_text, secret);
    while (text.ends_with('\n')) text.pop_back();
    out += "    stdin: " + platform::Printable(text) + "\n";
  }
  if (c.env) {
    // What the process's environment gets appended.
    const std::vector<std::string> own = platform::Environ();
    std::size_t common = 0;
    while (common < own.size() && common < c.env->size() &&
           own[common] == (*c.env)[common]) {
      ++common;
    }
    for (std::size_t i = common; i < c.env->size(); ++i) {
      out += "    env: " + platform::Printable(masked((*c.env)[i], secret)) + "\n";
    }
  }
  return out;
}

}  // namespace

std::string shellQuote(std::string_view arg) {
  constexpr std::string_view kSafe =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789@%_+=:,./-";
  if (!arg.empty() && arg.find_first_not_of(kSafe) == std::string_view::npos) {
    return std::string(arg);
  }
  if (platform::Printable(arg) == arg) {
    std::string out = "'";
    for (char c : arg) {
      if (c == '\'') {
        out += "'\\''";
      } else {
        out += c;
      }
    }
    return out + "'";
  }
  // Bytes that do not print, each written as \xNN, in the quoting of bash
  // and of POSIX shells since 2024, which gives them back as they were.
  std::string out = "$'";
  for (std::size_t i = 0; i < arg.size();) {
    std::size_t n = 1;
    while (i + n < arg.size() && (static_cast<unsigned char>(arg[i + n]) & 0xC0) == 0x80) ++n;
    const std::string_view piece = arg.substr(i, n);
    if (piece == "'" || piece == "\\") {
      out += "\\";
      out += piece;
    } else if (platform::Printable(piece) == piece) {
      out += piece;
    } else {
      for (char c : piece) {
        constexpr char kHex[] = "0123456789abcdef";
        const auto b = static_cast<unsigned char>(c);
        out += "\\x";
        out += kHex[b >> 4];
        out += kHex[b & 15];
      }
    }
    i += n;
  }
  return out + "'";
}

std::string hashKind(std::string_view hash) {
  if (hash.starts_with('!')) return "!" + hashKind(hash.substr(1));
  if (hash.empty() || hash == "*") return std::string(hash);
  if (hash.starts_with('$')) {
    std::size_t end = hash.find('$', 1);
    if (end != std::string_view::npos) {
      return std::string(hash.substr(0, end + 1)) + "...";
    }
  }
  return "...";
}

namespace {

// Render's work up to plan.txt, which Render writes; *programs gets the
// programs recorded, as far as it came. A path that would cross a mount
// point inside root fails it (EXDEV), whichever step met it.
Result<Rendered> renderIn(const cloudinit::Data& data, state::State st,
                          const platform::Machine& base, std::string* programs) {
  platform::Machine machine = base;
  // The directories a pass finds in place on any machine.
  TRY(platform::MkdirAll({machine.root, "/etc/systemd"}, 0755));

  const std::vector<std::string> secret = secretsOf(*data.UserData);
  Accounts accounts = TRY(Accounts::Load(machine.root));
  machine.user = [&](const std::string& name) { return accounts.byName(name); };
  machine.userById = [&](uid_t uid) { return accounts.byUid(uid); };
  machine.run = [&](const platform::Command& c) {
    *programs += describe(c, secret);
    if (c.program == "useradd" && !c.args.empty()) {
      // "useradd [-m|-M] [OPTION VALUE]... [-r] NAME": the home of -d, else
      // /home/NAME; -M makes none.
      const std::string& name = c.args.back();
      std::string home = "/home/" + name;
      bool make_home = true;
      for (std::size_t i = 0; i + 1 < c.args.size(); ++i) {
        if (c.args[i] == "-M") make_home = false;
        if (c.args[i] == "-d" && i + 2 < c.args.size()) home = c.args[i + 1];
        if (c.args[i] == "-c" || c.args[i] == "-d" || c.args[i] == "-s" || c.args[i] == "-u" ||
            c.args[i] == "-g") {
          ++i;
        }
      }
      // useradd refuses these names.
      if (name.empty() || name == "." || name == ".." ||
          name.find('/') != std::string::npos) {
        return platform::Outcome{"useradd: invalid user name '" + name + "'\n",
                                 Error("exit status 3")};
      }
      accounts.add(name, std::nullopt, home);
      if (!make_home) return platform::Outcome{};
    }
    // Both make the account's home, which the pass then finds (and syncs).
    if ((c.program == "useradd" || c.program == "mkhomedir_helper") && !c.args.empty()) {
      if (auto account = accounts.byName(c.args.back())) {
        if (auto r = platform::MkdirAll({machine.root, account->home}, 0755); !r) {
          return platform::Outcome{"", r.error()};
        }
      }
    }
    return platform::Outcome{};
  };

  run::Selection builtin{
      [&](const config::System&)
          -> Result<std::unique_ptr<backend::system::Backend>> {
        auto b = std::make_unique<backend::system::builtinBackend>();
        b->machine = machine;
        // The owners of write_files are the target's accounts, which root
        // need not list: every file is the caller's, as the homes are.
        b->machine.user = [](const std::string& name) -> Result<Account> {
          return Account{name, ::getuid(), ::getgid(), "/"};
        };
        b->machine.userById = [](uid_t uid) -> Result<Account> {
          return Account{std::to_string(uid), ::getuid(), ::getgid(), "/"};
        };
        b->machine.group = [](const std::string&) -> Result<gid_t> { return ::getgid(); };
        return b;
      },
      [&](const config::User& c) -> Result<std::unique_ptr<backend::user::Backend>> {
        auto b = std::make_unique<backend::user::builtinBackend>(c.DefaultUser);
        b->admin = {.groups = c.DefaultGroups, .sudo = c.DefaultSudo};
        b->machine = machine;
        return b;
      },
      [&](const config::Network&)
          -> Result<std::unique_ptr<backend::network::Backend>> {
        // The interfaces that a written .link file applies to at once are
        // those of root's /sys/class/net.
        auto b = std::make_unique<backend::network::systemdBackend>();
        b->machine = machine;
        return b;
      },
  };
  Rendered out;
  if (auto r = run::applyStages(run::Stage::kBoth, config::Default(), data, st, builtin); !r) {
    // Beyond a mount point render cannot tell what a pass would do there.
    if (r.error().sys_errno() == EXDEV) return Fail(r.error());
    out.stopped = r.error();
  }
  return out;
}

}  // namespace

Result<Rendered> Render(const std::string& seed_dir, const std::string& root,
                        const std::string& state_path) {
  const cloudinit::Data seed = TRY(cloudinit::LoadFromDir(seed_dir));
  state::State st;
  st.FirstRun = true;
  if (!state_path.empty()) {
    auto loaded = state::Load(state_path);
    if (!loaded) return Fail(Error::Wrap("loading state: ", loaded.error()));
    st = std::move(*loaded);
  }
  // As a pass does: the backends see hashes only.
  const cloudinit::Data data = TRY(run::WithHashedPasswords(seed, st.UserData.get()));
  // The machine that root stands for: every path the backends reach is
  // resolved inside root, links and ".." included, and none crosses a
  // mount point inside it, so that nothing outside it is read or written
  // whatever root holds.
  TRY(platform::MkdirAll(root, 0755));
  platform::Machine machine;
  machine.root = TRY(platform::Root::Open(root));

  std::string programs;
  Result<Rendered> rendered = renderIn(data, st, machine, &programs);
  std::string plan =
      "# The programs a pass of the builtin backends would run, in order\n"
      "# (bootwright-seed render). A password hash shows only its kind.\n";
  plan += programs;
  if (data.Actions && !data.Actions->WriteFiles.empty()) {
    plan += "# The files of write_files, each by its size and SHA-256:\n";
    for (const cloudinit::WriteFile& f : data.Actions->WriteFiles) {
      plan += "#   " + platform::Printable(DescribeFile(f)) + "\n";
    }
  }
  std::optional<Error> refused;
  if (!rendered) {
    if (rendered.error().sys_errno() != EXDEV) return rendered;
    refused = Error::Wrap("stopped at a mount point inside " + root +
                              ", which render does not cross: ",
                          rendered.error());
    plan += "# Render stops here: " + platform::Printable(refused->message()) + "\n";
  } else if (rendered->stopped) {
    plan += "# The pass stops here: " + platform::Printable(rendered->stopped->message()) +
            "\n";
  }
  // Replaced, never written in place: a hard link at plan.txt is someone
  // else's file too.
  TRY(platform::ReplaceFile({machine.root, "/plan.txt"}, plan, 0644));
  if (refused) return Fail(*refused);
  rendered->plan = std::move(plan);
  return rendered;
}

}  // namespace bootwright::seed
