// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/user/builtin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "internal/backend/user/accounts_internal.h"
#include "internal/backend/user/builtin_internal.h"
#include "internal/backend/user/chown.h"
#include "internal/platform/dirs.h"
#include "internal/platform/fd.h"
#include "internal/platform/lines.h"
#include "internal/platform/log.h"
#include "internal/platform/path.h"
#include "internal/platform/process.h"
#include "internal/platform/quote.h"
#include "internal/platform/read.h"
#include "internal/platform/replace.h"
#include "internal/platform/root.h"
#include "internal/platform/unicode.h"

namespace bootwright::backend::user {
namespace {

using platform::Error;
using platform::Fail;
using platform::UniqueFd;

constexpr char kSSHDir[] = ".ssh";
constexpr char kKeyFile[] = "authorized_keys";

// Bytes that would end a line of authorized_keys or of chpasswd's input, or
// cut it short.
bool holdsLineBreak(std::string_view text) {
  return text.find_first_of(std::string_view("\n\r\0", 3)) !=
         std::string_view::npos;
}

}  // namespace

// Refuses a target name that useradd would read as an option, or that would
// add a line or a field to what chpasswd writes to the shadow file.
Result<void> checkName(const std::string& name) {
  std::string_view reason;
  if (name.starts_with('-')) {
    reason = "a user name must not begin with \"-\"";
  } else if (name.find(':') != std::string::npos || holdsLineBreak(name)) {
    reason =
        "a user name must not hold \":\", a line feed, a carriage return or "
        "a NUL byte";
  } else {
    return {};
  }
  std::string message("user ");
  message.append(platform::Quote(name)).append(": ").append(reason);
  return Fail(Error(std::move(message)));
}

// The same for the hash, which is never shown.
Result<void> checkHash(const std::string& name, const std::string& hash) {
  if (hash.find(':') == std::string::npos && !holdsLineBreak(hash)) return {};
  return Fail(Error("user " + platform::QuoteIfUnprintable(name) +
                    ": a password hash must not hold \":\", a line feed, a "
                    "carriage return or a NUL byte"));
}

Result<void> checkKeys(const std::vector<std::string>& keys) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string_view key = platform::TrimSpace(keys[i]);
    const std::string entry = "ssh_authorized_keys entry " + std::to_string(i + 1);
    if (holdsLineBreak(key)) {
      return Fail(Error(entry + " holds a line feed, a carriage return or a NUL byte"));
    }
    if (key.size() >= platform::kMaxLineBytes) {
      return Fail(Error(entry + " is " + std::to_string(key.size()) +
                        " bytes long; a key line must be shorter than " +
                        std::to_string(platform::kMaxLineBytes) + " bytes"));
    }
  }
  return {};
}

namespace {

// Opens the file name in the open directory dir without following a
// symbolic link, and without blocking on a FIFO; anything but a regular file
// with a single link is refused before a byte is read or written, and so is
// one beyond a mount point when dir is a directory of root.
Result<UniqueFd> openKeyFile(int dir, const std::string& name,
                             const std::string& path, int flags,
                             const platform::Root& root = platform::Root()) {
  int fd;
  do {
    fd = ::openat(dir, name.c_str(),
                  flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(Error::FromErrno("open", path, errno));
  UniqueFd file(fd);
  if (!root.OnItsMount(file.get())) return Fail(Error::FromErrno("open", path, EXDEV));
  struct stat st;
  if (::fstat(file.get(), &st) != 0) {
    return Fail(Error::FromErrno("stat", path, errno));
  }
  if (!S_ISREG(st.st_mode)) {
    return Fail(Error("open " + path + ": not a regular file"));
  }
  if (st.st_nlink != 1) {
    return Fail(Error("open " + path + ": file has " +
                      std::to_string(st.st_nlink) + " links, want 1"));
  }
  return file;
}

// The content of the key file name in the open directory dir, opened as
// openKeyFile opens it; nullopt when it is missing.
Result<std::optional<std::string>> readKeyFile(
    int dir, const std::string& name, const std::string& path,
    const platform::Root& root = platform::Root()) {
  Result<UniqueFd> file = openKeyFile(dir, name, path, O_RDONLY, root);
  if (!file) {
    if (file.error().sys_errno() == ENOENT) return std::nullopt;
    return Fail(file.error());
  }
  return TRY(platform::ReadAll(file->get(), path, kMaxKeyFileBytes));
}

// The lines of content, trimmed, blank ones left out.
Result<std::vector<std::string>> trimmedLines(std::string_view content) {
  const std::vector<std::string> raw_lines = TRY(platform::ScanLines(content));
  std::vector<std::string> lines;
  for (const std::string& raw : raw_lines) {
    std::string_view line = platform::TrimSpace(raw);
    if (!line.empty()) lines.emplace_back(line);
  }
  return lines;
}

}  // namespace

time_t bootTime() {
  timespec now{}, up{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  ::clock_gettime(CLOCK_BOOTTIME, &up);
  return now.tv_sec - up.tv_sec;
}

void removeStaleLocks(const platform::Root& root, const std::string& dir, time_t boot_time) {
  for (const char* file : {"passwd", "shadow", "group", "gshadow", "subuid", "subgid"}) {
    const std::string lock = platform::JoinPath(dir, std::string(file) + ".lock");
    struct stat st {};
    if (root.Lstat(lock, &st) != 0 || !S_ISREG(st.st_mode) || st.st_mtime >= boot_time) continue;
    platform::Root::Entry entry;
    if (root.Locate(lock, &entry) != 0) continue;
    if (::unlinkat(entry.at, entry.name.c_str(), 0) == 0) {
      platform::LogLine("bootwright: removed " + root.Show(lock) +
                        ", a lock left from before this boot");
    }
  }
}

Result<void> builtinBackend::Apply(const cloudinit::UserData* next,
                                   const cloudinit::UserData* prev) {
  if (next == nullptr) return {};
  // A rule that would break the sudoers file stops the pass before any
  // account is touched.
  TRY(checkSudoRules(*next));
  // So do chpasswd's names and hashes.
  const PasswordPlan passwords = passwordPlan(*next, prev);
  std::string lines;
  for (const auto& [name, hash] : passwords.set) {
    TRY(checkName(name));
    TRY(checkHash(name, hash));
    lines += name + ":" + hash + "\n";
  }
  removeStaleLocks(machine.root, userDatabaseDir, bootTime());
  Applied done;
  std::string target;
  TRY(applyTarget(*next, prev, &target, &done));
  for (const AccountPlan& plan : entryPlans(*next, prev)) {
    TRY(applyPlan(machine, userDatabaseDir, plan, &done));
  }
  if (!passwords.set.empty()) {
    // The hashes go through standard input only, never an argument.
    if (auto r = machine.RunQuiet({.program = "chpasswd", .args = {"-e"}, .stdin_text = lines});
        !r) {
      return Fail(Error::Wrap("chpasswd: setting passwords: ", r.error()));
    }
    for (const std::string& name : passwords.expire) {
      if (auto r = machine.RunQuiet({.program = "chage", .args = {"-d", "0", name}}); !r) {
        return Fail(Error::Wrap("user " + platform::QuoteIfUnprintable(name) +
                                    ": expiring password: ",
                                r.error()));
      }
    }
    done.database = true;
    if (done.shown.empty()) done.shown = platform::QuoteIfUnprintable(passwords.set[0].first);
  }
  // What useradd and chpasswd wrote reaches the disk before anything else
  // runs and before the state can record it: a power cut must not take back
  // an account, a password or a home whose values the next pass takes as
  // applied. Both sync the files of
  // the user database before renaming them into place, but not the
  // directory after the renames, and useradd (or mkhomedir_helper) copies
  // the home's skeleton without any sync: after either, the file systems of
  // the database and the home are synced, after chpasswd alone the
  // database's directory.
  Result<void> synced;
  if (done.created) {
    std::vector<platform::RootedPath> paths{{machine.root, userDatabaseDir}};
    for (const std::string& home : done.homes) paths.push_back({machine.root, home});
    synced = platform::SyncFileSystems(paths);
  } else if (done.database) {
    synced = platform::SyncDir({machine.root, userDatabaseDir});
  }
  if (!synced) return Fail(Error::Wrap("user " + done.shown + ": ", synced.error()));
  // The sudoers file and the SSH server's drop-in are each replaced whole
  // and synced on their own.
  TRY(applySudo(target, *next, prev));
  return applySSHPwauth(*next, prev);
}

Result<void> builtinBackend::applyTarget(const cloudinit::UserData& next,
                                         const cloudinit::UserData* prev,
                                         std::string* target, Applied* done) const {
  if (!configuresTarget(next)) return {};
  Result<std::string> name = targetUsername(next);
  // A seed that asks nothing of the target account does not fail on one
  // the machine lacks.
  if (!name && !asksTarget(next)) return {};
  *target = TRY(std::move(name));
  return applyPlan(machine, userDatabaseDir, targetPlan(*target, next, prev, admin), done);
}

Result<std::string> builtinBackend::targetUsername(
    const cloudinit::UserData& next) const {
  if (!next.User.empty()) return next.User;
  if (!isNumeric(defaultUser)) return defaultUser;
  Result<platform::Account> account = machine.LookupUserId(defaultUser);
  if (!account) {
    return Fail(Error::Wrap("resolving default-user uid " + defaultUser + ": ",
                            account.error()));
  }
  return account->name;
}

bool isNumeric(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

Result<platform::Account> ensureUser(const platform::Machine& machine,
                                     const std::string& name, bool* created) {
  if (Result<platform::Account> found = machine.LookupUser(name)) return found;
  TRY(machine.RunQuiet({.program = "useradd", .args = {"-m", name}}));
  if (created != nullptr) *created = true;
  return machine.LookupUser(name);
}

Result<void> ensureHome(const platform::Machine& machine, const std::string& name,
                        const platform::Account& account, bool* made) {
  struct stat st;
  if (account.home.empty() || machine.root.Stat(account.home, &st) == 0) return {};
  if (errno != ENOENT) {
    return Fail(Error::FromErrno("stat", machine.root.Show(account.home), errno));
  }
  TRY(machine.RunQuiet({.program = "mkhomedir_helper", .args = {name}}));
  if (made != nullptr) *made = true;
  return {};
}

Result<void> set_password(const platform::Machine& machine, const std::string& name,
                         const std::string& hash) {
  // The hash goes through standard input only, never an argument.
  return machine.RunQuiet({.program = "chpasswd",
                             .args = {"-e"},
                             .stdin_text = name + ":" + hash + "\n"});
}

std::string prevPassword(const cloudinit::UserData* prev) {
  return prev == nullptr ? std::string() : prev->Password;
}

const std::vector<std::string>& prevKeys(const cloudinit::UserData* prev) {
  static const std::vector<std::string> kNone;
  return prev == nullptr ? kNone : prev->SSHAuthorizedKeys;
}

Result<void> addAuthorizedKeys(const platform::Machine& machine,
                               const platform::Account& account,
                               const std::vector<std::string>& keys) {
  // An entry that would write more than one line, or a line that the next
  // read of the file would refuse, fails the whole call before anything is
  // created or appended.
  TRY(checkKeys(keys));

  const std::string ssh_dir = platform::JoinPath(account.home, kSSHDir);
  // Both as messages show them.
  const std::string dir_path = machine.root.Show(ssh_dir);
  const std::string path = platform::JoinPath(dir_path, kKeyFile);
  // Directories made now are flushed into their parents, so that the key
  // file cannot be lost with them.
  TRY(platform::MkdirAll({machine.root, ssh_dir}, 0700, /*sync_parents=*/true));
  UniqueFd dir(machine.root.OpenAt(ssh_dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return Fail(Error::FromErrno("open", dir_path, errno));
  TRY(chown(dir.get(), dir_path, account));

  const std::optional<std::string> content =
      TRY(readKeyFile(dir.get(), kKeyFile, path, machine.root));
  std::unordered_set<std::string> identities;
  for (const std::string& line : TRY(trimmedLines(content.value_or(""))))
    identities.insert(keyIdentity(line));

  // A key is never glued onto an existing last line that lacks its line feed.
  bool open_line = content && !content->empty() && content->back() != '\n';
  std::string appends;
  for (const std::string& entry : keys) {
    std::string_view key = platform::TrimSpace(entry);
    if (key.empty()) continue;
    std::string identity = keyIdentity(key);
    if (identities.contains(identity)) continue;
    if (open_line) appends.push_back('\n');
    appends.append(key).push_back('\n');
    open_line = false;
    identities.insert(std::move(identity));
  }
  if (appends.empty()) {
    if (content) return {};
    // Nothing to add: a missing file is still made, empty.
    TRY(openKeyFile(dir.get(), kKeyFile, path, O_WRONLY | O_CREAT, machine.root));
    return {};
  }
  // Nor does it grow beyond what the next read accepts.
  const std::size_t size = content ? content->size() : 0;
  if (size + appends.size() > kMaxKeyFileBytes) {
    return Fail(Error("adding " + std::to_string(appends.size()) + " bytes to " +
                      path + " would make it larger than " +
                      std::to_string(kMaxKeyFileBytes) + " bytes"));
  }
  // The old lines and the new ones as a new file renamed over the old one:
  // a crash or a power cut leaves the old file or the whole new one, never
  // a key cut short. It keeps the old file's mode (0600 when new) and
  // belongs to the account before it takes the file's place.
  platform::FileReplacement file = TRY(platform::FileReplacement::BeginAt(
      dir.get(), kKeyFile, path, 0600, platform::Ownership::kKeep));
  TRY(chown(file.fd(), path, account));
  TRY(file.Write(content.value_or("") + appends));
  return file.Commit();
}

Result<std::vector<std::string>> readLines(int dir, const std::string& name,
                                           const std::string& path) {
  const std::optional<std::string> content = TRY(readKeyFile(dir, name, path));
  if (!content) return std::vector<std::string>{};
  return trimmedLines(*content);
}

std::string keyIdentity(std::string_view line) {
  std::vector<std::string_view> fields = platform::Fields(line);
  if (fields.size() < 2) return std::string(line);
  std::string identity(fields[0]);
  identity.append(" ").append(fields[1]);
  return identity;
}

}  // namespace bootwright::backend::user
