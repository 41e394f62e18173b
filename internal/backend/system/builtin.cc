// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/system/builtin.h"

#include <sys/stat.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "internal/cloudinit/hostname.h"
#include "internal/platform/dirs.h"
#include "internal/platform/fd.h"
#include "internal/platform/path.h"
#include "internal/platform/read.h"
#include "internal/platform/replace.h"
#include "internal/platform/root.h"
#include "internal/platform/lines.h"
#include "internal/platform/process.h"
#include "internal/platform/quote.h"
#include "internal/platform/read.h"
#include "internal/platform/replace.h"
#include "internal/platform/unicode.h"

namespace bootwright::backend::system {
namespace {

using platform::Error;
using platform::Fail;

constexpr std::string_view kHostAddress = "127.0.1.1";

// The most of dpkg's status database that is read: a system with every
// package of Debian installed has one of about 100 MB.
constexpr std::size_t kDpkgStatusMax = 256u << 20;

// "127.0.1.1\t%s %s" with the FQDN and the short name.
std::string hostLine(const std::string& fqdn, const std::string& short_name) {
  std::string line(kHostAddress);
  line += '\t';
  line += fqdn;
  line += ' ';
  line += short_name;
  return line;
}

// The largest hosts file a pass edits, which it holds whole: beyond the
// blocking lists of many megabytes that some machines keep there.
constexpr std::size_t kMaxHostsBytes = 64 << 20;

// The kernel's limit on a host name (HOST_NAME_MAX).
constexpr std::size_t kMaxHostNameBytes = 64;

bool isLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string shortName(const std::string& fqdn) {
  return fqdn.substr(0, fqdn.find('.'));
}

// The FQDN goes into two line-structured files and its short name becomes an
// argument of hostname: refuse what would add names to the host line, break
// a line in two, or be taken for an option, and what hostname would refuse
// after both files were written (every later first pass would write them
// again and fail the same way).
Result<void> checkFQDN(const std::string& fqdn, const std::string& short_name) {
  std::vector<std::string_view> fields = platform::Fields(fqdn);
  bool spaced = fields.size() != 1 || fields[0].size() != fqdn.size();
  if (spaced || fqdn.find('\0') != std::string::npos) {
    return Fail("fqdn " + platform::Quote(fqdn) +
                " contains white space or a NUL byte");
  }
  if (short_name.starts_with('-')) {
    return Fail("fqdn " + platform::Quote(fqdn) + ": short name " +
                platform::Quote(short_name) + " begins with \"-\"");
  }
  if (short_name.empty()) {
    return Fail("fqdn " + platform::Quote(fqdn) + ": short name is empty");
  }
  if (short_name.size() > kMaxHostNameBytes) {
    return Fail("short name of " + std::to_string(short_name.size()) +
                " bytes is longer than the " + std::to_string(kMaxHostNameBytes) +
                " bytes a host name may have");
  }
  for (char c : short_name) {
    if (!isLetterOrDigit(c) && c != '-') {
      return Fail("short name " + platform::Quote(short_name) +
                  " holds a character other than an ASCII letter, a digit "
                  "or \"-\"");
    }
  }
  if (short_name.ends_with('-')) {
    return Fail("short name " + platform::Quote(short_name) + " ends with \"-\"");
  }
  return {};
}

Result<void> builtinBackend::ApplyFQDN(const cloudinit::UserData* user,
                                       bool first_run) {
  if (user == nullptr || !first_run || user->FQDN.empty()) return {};
  if (auto r = setFQDN(user->FQDN, cloudinit::ManagesEtcHosts(*user)); !r) {
    return Fail(Error::Wrap("setting fqdn: ", r.error()));
  }
  return {};
}

Result<bool> builtinBackend::ApplyPackageUpgrade(
    const cloudinit::UserData* user, bool already_applied) {
  if (user == nullptr || !user->PackageUpgrade || already_applied) {
    return false;
  }
  if (auto r = upgradePackages(); !r) {
    return Fail(Error::Wrap("upgrading packages: ", r.error()));
  }
  return true;
}

Result<void> builtinBackend::setFQDN(const std::string& fqdn, bool hosts) {
  std::string short_name = shortName(fqdn);
  TRY(checkFQDN(fqdn, short_name));

  // Both files in one batch: one sync of /etc for the two renames, before
  // the running host name changes.
  platform::ReplaceBatch files(machine.root);
  TRY(files.Replace(hostnamePath, fqdn + "\n", 0644));
  if (hosts) TRY(updateHosts(hostsPath, fqdn, short_name, &files));
  TRY(files.Sync());

  return machine.RunQuiet({.program = "hostname", .args = {short_name}});
}

Result<void> builtinBackend::updateHosts(const std::string& path,
                                         const std::string& fqdn,
                                         const std::string& short_name,
                                         platform::ReplaceBatch* batch) {
  std::vector<std::string> lines;
  // Only a regular file: a FIFO or a device there must neither hold nor
  // flood the pass.
  if (auto content = platform::ReadRegularFile({machine.root, path}, kMaxHostsBytes);
      content) {
    lines = TRY(platform::ScanLines(*content));
  } else if (!content.error().IsNotExist()) {
    return Fail(content.error());
  }

  const std::string host = hostLine(fqdn, short_name);
  bool matched = false;
  for (std::string& line : lines) {
    std::vector<std::string_view> fields = platform::Fields(line);
    if (!fields.empty() && fields[0] == kHostAddress) {
      line = host;
      matched = true;
    }
  }
  if (!matched) lines.push_back(host);

  std::string out;
  for (const std::string& line : lines) {
    out += line;
    out += '\n';
  }
  if (batch != nullptr) return batch->Replace(path, out, 0644);
  return platform::ReplaceFile({machine.root, path}, out, 0644);
}

bool builtinBackend::dpkgInterrupted() const {
  // dpkg's journal of status changes not yet merged into its database: a
  // file named by digits alone, which only a dpkg run that was cut short
  // leaves. apt-get refuses to work while one is there.
  if (auto names = platform::ListDir({machine.root, dpkgDir + "/updates"}); names) {
    for (const std::string& name : *names) {
      if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) {
        return true;
      }
    }
  }
  // A package left between two states, as "dpkg --audit" lists them. A
  // database that cannot be read whole counts as cut short: a needless
  // "dpkg --configure -a" does nothing, a missed one makes apt-get refuse.
  auto status = platform::ReadFile({machine.root, dpkgDir + "/status"}, kDpkgStatusMax);
  if (!status) return !status.error().IsNotExist();
  // Split here rather than by the line scanner, whose line limit a single
  // field of a package (a long Provides:) passes.
  const std::string_view text = *status;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with("Status:")) continue;
    std::vector<std::string_view> words = platform::Fields(line.substr(7));
    if (words.size() != 3) continue;
    for (std::string_view state : {"half-installed", "half-configured", "unpacked",
                                   "triggers-awaited", "triggers-pending"}) {
      if (words[2] == state) return true;
    }
  }
  return false;
}

Result<void> builtinBackend::upgradePackages() {
  // Not Debian-family only when the marker is missing: a marker that
  // cannot be looked at (beyond a mount point in a root) is a failure, not
  // a system on which the upgrade counts as done.
  struct stat st;
  if (machine.root.Stat(debianVersionPath, &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return Fail(Error::FromErrno("stat", machine.root.Show(debianVersionPath), errno));
  }

  // Appended last, so it wins over an inherited DEBIAN_FRONTEND.
  std::vector<std::string> env = platform::Environ();
  env.push_back("DEBIAN_FRONTEND=noninteractive");

  struct Step {
    std::string program;
    std::vector<std::string> args;
    std::string_view what;
  };
  std::vector<Step> steps;
  // An earlier upgrade cut short inside dpkg (a reboot, a power cut, the
  // stage's timeout) is finished first: apt-get fails until it is.
  if (dpkgInterrupted()) {
    steps.push_back({"dpkg",
                     {"--configure", "-a", "--force-confdef", "--force-confold"},
                     "dpkg --configure -a: "});
  }
  // apt-get update exits 0 when it could not fetch an index; the upgrade
  // would then upgrade nothing and count as done.
  steps.push_back({"apt-get", {"update", "--error-on=any"}, "apt-get update: "});
  // With standard input on /dev/null dpkg cannot ask about a configuration
  // file that both the administrator and the package changed, and fails;
  // keep the administrator's version instead.
  steps.push_back({"apt-get",
                   {"dist-upgrade", "-y", "-o", "Dpkg::Options::=--force-confdef", "-o",
                    "Dpkg::Options::=--force-confold"},
                   "apt-get dist-upgrade: "});
  for (const Step& step : steps) {
    platform::Command command;
    command.program = step.program;
    command.args = step.args;
    command.env = env;
    command.output = platform::Output::kPassThrough;
    platform::Outcome out = machine.run(command);
    if (out.error) return Fail(Error::Wrap(step.what, *out.error));
  }
  return {};
}

}  // namespace bootwright::backend::system
