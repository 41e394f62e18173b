// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/system/write_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "internal/platform/dirs.h"
#include "internal/platform/fd.h"
#include "internal/platform/path.h"
#include "internal/platform/read.h"
#include "internal/platform/replace.h"
#include "internal/platform/root.h"
#include "internal/platform/log.h"
#include "internal/platform/quote.h"
#include "internal/platform/sha256.h"

namespace bootwright::backend::system {
namespace {

using platform::Error;
using platform::Fail;
using platform::Quote;
using platform::UniqueFd;

// The most of a file read back to tell whether it changed: beyond it the
// file counts as changed, and is left alone.
constexpr std::size_t kMaxReadBack = 64u << 20;

// Compares whole path elements, not just leading bytes: the byte after dir has to be a slash, so
// "/proc/x" is under "/proc" while "/procedure" is not. It reads the text as it stands, so
// checkWriteFile passes it the joined path; "//sys/x" would slip past otherwise.
bool under(std::string_view path, std::string_view dir) {
  return path == dir || (path.starts_with(dir) && path.size() > dir.size() &&
                         path[dir.size()] == '/');
}

// The elements of a path, "." and empty ones left out.
std::vector<std::string> elements(std::string_view path) {
  // A ".." is kept as an element like any other, since checkWriteFile looks for it here. For
  // "/etc//./a" the pieces are "", "etc", "", "." and "a", and what comes out is "etc" and "a".
  std::vector<std::string> out;
  std::size_t at = 0;
  // The bound includes the end of the path, so "/etc/" takes one last round that finds an empty
  // piece and drops it. The loop still ends, because at is then one past the size.
  while (at <= path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view e = path.substr(at, slash - at);
    if (!e.empty() && e != ".") out.emplace_back(e);
    at = slash + 1;
  }
  return out;
}

// Numeric ids, ready for fchown. The zeros are root's and stand only until resolveOwner fills both
// in.
struct Owner {
  uid_t uid = 0;
  gid_t gid = 0;
};

// At most nine digits count as an id, so the value stays at or below 999999999: stoul cannot throw
// and the casts to uid_t and gid_t lose nothing. A longer run of digits gives nullopt, and
// resolveOwner then looks it up as a name.
std::optional<unsigned long> number(std::string_view text) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != text.npos) {
    return std::nullopt;
  }
  return std::stoul(std::string(text));
}

Result<Owner> resolveOwner(const platform::Machine& machine, const std::string& owner) {
  const std::size_t colon = owner.find(':');
  // Without a colon find gives npos, and substr then takes the whole text as the user. Empty
  // halves such as ":root" were refused by checkWriteFile before this runs.
  const std::string user = owner.substr(0, colon);
  Owner o;
  std::optional<gid_t> primary;
  if (auto id = number(user)) {
    o.uid = static_cast<uid_t>(*id);
  } else {
    platform::Account a = TRY(machine.LookupUser(user));
    o.uid = a.uid;
    primary = a.gid;
  }
  if (colon == std::string::npos) {
    // The user's own group; a user named by its id alone has none known.
    if (!primary) {
      // An id that no account has is no failure here: "1000" without an account gives 1000 with
      // group 0.
      auto a = machine.userById(o.uid);
      primary = a ? a->gid : 0;
    }
    o.gid = *primary;
    return o;
  }
  const std::string group = owner.substr(colon + 1);
  if (auto id = number(group)) {
    o.gid = static_cast<gid_t>(*id);
  } else {
    o.gid = TRY(machine.group(group));
  }
  return o;
}

// The directory that holds the path's last element, each directory opened
// from the root without following a link, missing ones made 0755.
Result<UniqueFd> openParent(const platform::Machine& machine, const std::vector<std::string>& els,
                            const std::string& shown) {
  UniqueFd dir(machine.root.OpenAt("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return Fail(Error::FromErrno("open", machine.root.Show("/"), errno));
  std::string so_far;
  // Stops before the last element, which is the file itself. For "/usr/local/x" it opens "usr" and
  // then "local"; for "/x" it opens nothing more and returns the root.
  for (std::size_t i = 0; i + 1 < els.size(); ++i) {
    so_far += "/" + els[i];
    // Each step is opened relative to the directory already held, not by its full path, so a
    // parent renamed or swapped for a link meanwhile cannot redirect the walk.
    int fd = ::openat(dir.get(), els[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      // EEXIST means another process made the name after the failed open. The open below then
      // decides about it, again without following a link.
      if (::mkdirat(dir.get(), els[i].c_str(), 0755) != 0 && errno != EEXIST) {
        return Fail(Error::FromErrno("mkdir", machine.root.Show(so_far), errno));
      }
      fd = ::openat(dir.get(), els[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      // Made now: 0755 whatever the umask, and the caller's (root's).
      if (fd >= 0 && ::fchmod(fd, 0755) != 0) {
        // Saved before close, which may set errno itself.
        int err = errno;
        ::close(fd);
        return Fail(Error::FromErrno("chmod", machine.root.Show(so_far), err));
      }
    }
    if (fd < 0) {
      int err = errno;
      struct stat st;
      // An open with O_NOFOLLOW and O_DIRECTORY can report a link as either error, and a plain
      // file gives ENOTDIR as well. Looking at the name itself tells the two apart, so that the
      // message names the real obstacle.
      if ((err == ELOOP || err == ENOTDIR) &&
          ::fstatat(dir.get(), els[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        return Fail(so_far + " is a symbolic link, which " + shown + " is not written through");
      }
      if (err == ENOTDIR) return Fail(so_far + " is not a directory");
      return Fail(Error::FromErrno("open", machine.root.Show(so_far), err));
    }
    UniqueFd next(fd);
    // A directory that fails the root's mount check is refused as EXDEV, before anything is opened
    // or made inside it.
    if (!machine.root.OnItsMount(next.get())) {
      return Fail(Error::FromErrno("open", machine.root.Show(so_far), EXDEV));
    }
    dir = std::move(next);
  }
  return dir;
}

// The digest of the regular file name in dir, nullopt when it is missing,
// "" when it cannot be read back whole.
std::optional<std::string> currentDigest(int dir, const std::string& name) {
  // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO; the S_ISREG test
  // then turns it away.
  int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::string();
  }
  UniqueFd file(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::size_t>(st.st_size) > kMaxReadBack) {
    return std::string();
  }
  auto bytes = platform::ReadAll(fd, name, kMaxReadBack);
  // Checked again after reading, because the file may have grown since fstat.
  if (!bytes || bytes->size() > kMaxReadBack) return std::string();
  return platform::Sha256Hex(*bytes);
}

// Works on the open descriptor, so both calls reach the file that was opened even if its name is
// replaced meanwhile. fchmod also ignores the umask, which the mode given at creation does not.
Result<void> setOwnerAndMode(int fd, const Owner& o, mode_t mode, const std::string& shown) {
  // Owner first: a change of owner clears the set-id bits that the mode
  // then sets.
  if (::fchown(fd, o.uid, o.gid) != 0) return Fail(Error::FromErrno("chown", shown, errno));
  if (::fchmod(fd, mode) != 0) return Fail(Error::FromErrno("chmod", shown, errno));
  return {};
}

// Writes one entry; gives the digest of the file as it is left.
Result<std::string> writeOne(const platform::Machine& machine, const cloudinit::WriteFile& f,
                             const Owner& owner, int dir, const std::string& name,
                             const std::string& shown) {
  if (!f.Append) {
    auto file = TRY(platform::FileReplacement::BeginAt(dir, name, shown, f.Mode,
                                                       platform::Ownership::kFresh));
    // Owner and mode are set before any content goes in, so a 0600 file is not readable by others
    // while it is being filled, and it has its final attributes when Commit puts it in place.
    TRY(setOwnerAndMode(file.fd(), owner, f.Mode, shown));
    TRY(file.Write(f.Content));
    TRY(file.Commit());
    // The file was replaced whole, so its bytes are the entry's content and need not be read back.
    return platform::Sha256Hex(f.Content);
  }
  // An append cannot be made atomic without replacing the file, which would
  // cut it off from a program that has it open: one write at its end, then
  // a flush.
  int fd = ::openat(dir, name.c_str(),
                    O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, f.Mode);
  if (fd < 0) return Fail(Error::FromErrno("open", shown, errno));
  UniqueFd file(fd);
  struct stat st;
  // The name was looked at by writeFiles before this open and may have changed since, so the kind
  // of file and its mount are checked once more on the descriptor, before owner, mode or content
  // are touched.
  if (::fstat(fd, &st) != 0) return Fail(Error::FromErrno("stat", shown, errno));
  if (!S_ISREG(st.st_mode)) return Fail(shown + " is not a regular file");
  if (!machine.root.OnItsMount(fd)) return Fail(Error::FromErrno("open", shown, EXDEV));
  TRY(setOwnerAndMode(fd, owner, f.Mode, shown));
  TRY(platform::WriteAll(fd, shown, f.Content));
  if (::fsync(fd) != 0) return Fail(Error::FromErrno("fsync", shown, errno));
  TRY(file.Close(shown));
  // Flushing the file does not make its name durable: when O_CREAT made the file, the directory
  // has to be flushed too.
  if (::fsync(dir) != 0) return Fail(Error::FromErrno("fsync", shown, errno));
  // The digest has to cover what stood in the file before the append as well, so it is read back.
  // It is "" when that fails or the file is over kMaxReadBack, and writeFiles then treats the file
  // as changed when the entry changes.
  return currentDigest(dir, name).value_or(std::string());
}

}  // namespace

Result<void> checkWriteFile(const cloudinit::WriteFile& f) {
  const std::string& p = f.Path;
  if (!p.starts_with('/')) return Fail("path " + Quote(p) + " is not absolute");
  // The system calls get the name through c_str(), which would end at the NUL and so open another
  // path than the one checked here.
  if (p.find('\0') != std::string::npos) return Fail("path " + Quote(p) + " holds a NUL byte");
  for (std::string_view e : elements(p)) {
    if (e == "..") return Fail("path " + Quote(p) + " holds \"..\"");
  }
  if (elements(p).empty() || p.ends_with('/')) {
    return Fail("path " + Quote(p) + " names a directory");
  }
  // Cleaned only after the raw elements were searched for "..", so the refusal does not depend on
  // how JoinPath treats one.
  const std::string clean = platform::JoinPath("/", p);
  for (std::string_view dir : {"/proc", "/sys"}) {
    if (under(clean, dir)) {
      return Fail("path " + Quote(p) + " is under " + std::string(dir));
    }
  }
  const std::size_t colon = f.Owner.find(':');
  // Without a colon, colon + 1 wraps to 0, which differs from the size of an owner that is not
  // empty, so "root" passes. For "a:b:c" the first colon is at 1 and the search from 2 finds
  // another at 3, so it is refused. The set of refused characters is given with its length, 4,
  // because it ends in a NUL.
  const bool shaped = !f.Owner.empty() && colon != 0 && colon + 1 != f.Owner.size() &&
                      f.Owner.find(':', colon == std::string::npos ? colon : colon + 1) ==
                          std::string::npos &&
                      f.Owner.find_first_of(std::string_view(" \t\n\0", 4)) == std::string::npos;
  if (!shaped) return Fail("owner " + Quote(f.Owner) + " is not user:group or user");
  return {};
}

std::string entryDigest(const cloudinit::WriteFile& f) {
  // The path goes in cleaned, so a mere change of spelling from "/etc//a" to "/etc/a" leaves this
  // part of the digest the same. The NULs keep text from moving between neighbouring fields
  // unnoticed. Changing the order or form of the fields would make every recorded entry look
  // changed.
  std::string text = platform::JoinPath("/", f.Path);
  text += '\0';
  text += f.Owner;
  text += '\0';
  text += cloudinit::ModeText(f.Mode);
  // The length is given because the literal begins with a NUL and would otherwise count as empty.
  text += f.Append ? std::string_view("\0a", 2) : std::string_view("\0w", 2);
  text += '\0';
  text += f.Content;
  return platform::Sha256Hex(text);
}

const state::WrittenFile* findWritten(const std::vector<state::WrittenFile>& written,
                                      const std::string& path, std::size_t nth) {
  for (const state::WrittenFile& w : written) {
    // The count goes down only on a matching path: with nth 1 the first match leaves 0 and the
    // second is returned. Paths are compared as spelled, not cleaned. The pointer is into written
    // and lasts only as long as that vector is left as it is.
    if (w.Path == path && nth-- == 0) return &w;
  }
  return nullptr;
}

namespace {

// For each entry of files, how many entries of its path come before it.
std::vector<std::size_t> places(std::span<const cloudinit::WriteFile> files) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::size_t n = 0;
    // A match adds 1. Paths a, b, a give 0, 0, 1. Entries of both stages are counted, so an
    // entry's place is the same whichever stage asks.
    for (std::size_t j = 0; j < i; ++j) n += files[j].Path == files[i].Path;
    out.push_back(n);
  }
  return out;
}

}  // namespace

// Makes the same comparison as writeFiles but touches no file. An entry that was left alone keeps
// its old record, so it remains due and is looked at again on the next pass.
bool filesDue(std::span<const cloudinit::WriteFile> files, bool deferred,
              const std::vector<state::WrittenFile>& written) {
  const std::vector<std::size_t> nth = places(files);
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].Defer != deferred) continue;
    const state::WrittenFile* w = findWritten(written, files[i].Path, nth[i]);
    if (w == nullptr || w->Entry != entryDigest(files[i])) return true;
  }
  return false;
}

Result<void> writeFiles(const platform::Machine& machine,
                        std::span<const cloudinit::WriteFile> files, bool deferred,
                        std::vector<state::WrittenFile>* written) {
  const std::vector<std::size_t> nth = places(files);
  // Built in the order of files and swapped in only after the loop, since w points into *written.
  // Records of entries no longer in files are not carried over.
  std::vector<state::WrittenFile> next;
  Result<void> failed;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const cloudinit::WriteFile& f = files[i];
    const state::WrittenFile* w = findWritten(*written, f.Path, nth[i]);
    if (f.Defer != deferred || !failed) {
      // Another stage's entry, or one after a failure: as recorded.
      if (w != nullptr) next.push_back(*w);
      continue;
    }
    const std::string digest = entryDigest(f);
    if (w != nullptr && w->Entry == digest) {
      next.push_back(*w);
      continue;
    }
    // Gives the new record, an empty optional when the file is left alone, or the error. TRY
    // inside it leaves only the lambda, so the loop goes on to keep the remaining records after a
    // failure.
    auto done = [&]() -> Result<std::optional<state::WrittenFile>> {
      // The steps below rely on this check: els.back() needs at least one element, and openParent
      // would walk up through a "..".
      TRY(checkWriteFile(f));
      // Resolved before openParent, so an unknown owner fails without leaving new directories
      // behind.
      const Owner owner = TRY(resolveOwner(machine, f.Owner));
      const std::vector<std::string> els = elements(f.Path);
      const std::string shown = machine.root.Show(platform::JoinPath("/", f.Path));
      UniqueFd dir = TRY(openParent(machine, els, shown));
      const std::string& name = els.back();
      struct stat st;
      if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) {
          return Fail(shown + " is a symbolic link, which is not written through");
        }
        if (!S_ISREG(st.st_mode)) return Fail(shown + " is not a regular file");
        // Without a record there is nothing to compare with, so a file that is already there is
        // replaced or appended to.
        if (w != nullptr) {
          std::optional<std::string> now = currentDigest(dir.get(), name);
          // A missing file has no digest and is written anew. An empty digest means it could not
          // be read back, which counts as changed.
          if (now && (now->empty() || *now != w->Content)) {
            platform::LogLine("bootwright: write_files entry " + std::to_string(i + 1) + ": " +
                              shown + " was changed since it was written; left alone");
            return std::optional<state::WrittenFile>();
          }
        }
      } else if (errno != ENOENT) {
        return Fail(Error::FromErrno("stat", shown, errno));
      }
      std::string content = TRY(writeOne(machine, f, owner, dir.get(), name, shown));
      return std::optional<state::WrittenFile>(state::WrittenFile{f.Path, digest, content});
    }();
    if (!done) {
      failed = Fail(Error::Wrap("write_files entry " + std::to_string(i + 1) + " (" +
                                    platform::QuoteIfUnprintable(f.Path) + "): ",
                                done.error()));
      // The old record stays, with its old entry digest, so a later pass tries the entry again.
      if (w != nullptr) next.push_back(*w);
      continue;
    }
    if (*done) {
      next.push_back(std::move(**done));
    } else if (w != nullptr) {
      next.push_back(*w);  // left alone: the old record stays
    }
  }
  // What was written before a failure is recorded all the same, for the
  // state a later save may take.
  *written = std::move(next);
  return failed;
}

}  // namespace bootwright::backend::system
