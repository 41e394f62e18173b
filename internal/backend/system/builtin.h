// SPDX-License-Identifier: Apache-2.0
// The kind "builtin" of the system family: the host name (on the first pass
// only) and the one-time package upgrade with apt-get.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "internal/backend/system/system.h"
#include "internal/cloudinit/userdata.h"
#include "internal/platform/error.h"
#include "internal/platform/machine.h"
#include "internal/platform/replace.h"

namespace bootwright::backend::system {

class builtinBackend final : public Backend {
 public:
  // Gives the machine user->FQDN when user is present, first_run is true and
  // the FQDN is not empty, leaving /etc/hosts alone when the user data says
  // manage_etc_hosts: false; "setting fqdn: %w" on failure.
  Result<void> ApplyFQDN(const cloudinit::UserData* user,
                         bool first_run) override;

  // Runs the upgrade when user is present, PackageUpgrade is true and
  // already_applied is false; "upgrading packages: %w" on failure. A system
  // that is not Debian-family counts as upgraded without anything run.
  Result<bool> ApplyPackageUpgrade(const cloudinit::UserData* user,
                                   bool already_applied) override;

  // Writes the FQDN to hostnamePath, maps it and the short name (the part
  // before the first ".") in hostsPath (unless hosts is false:
  // manage_etc_hosts: false), then runs `hostname SHORT`. An FQDN
  // that would break either file, or a short name that hostname would read
  // as an option, is refused before anything is written.
  Result<void> setFQDN(const std::string& fqdn, bool hosts = true);

  // Rewrites the hosts file at path (in machine.root; a batch given must be
  // of that root too): every line whose first field
  // is "127.0.1.1" becomes the host line, every other line is kept byte for
  // byte (line ends become a bare line feed), and the host line is added at
  // the end when no line matched. A missing file counts as empty; anything
  // but a regular file of at most 64 MiB is refused (platform::
  // ReadRegularFile). A read failure leaves the file untouched. The file is replaced whole (see
  // platform::FileReplacement); given a batch, it joins it and is durable
  // once the batch's Sync has returned.
  Result<void> updateHosts(const std::string& path, const std::string& fqdn,
                           const std::string& short_name,
                           platform::ReplaceBatch* batch = nullptr);

  // When debianVersionPath exists: `dpkg --configure -a --force-confdef
  // --force-confold` when dpkgInterrupted, then `apt-get update
  // --error-on=any` (an index that could not be fetched is a failure), then
  // `apt-get dist-upgrade -y -o Dpkg::Options::=--force-confdef
  // -o Dpkg::Options::=--force-confold` (changed configuration files are
  // kept without a question), output passed through, with
  // DEBIAN_FRONTEND=noninteractive last in the environment. Nothing when
  // it is missing; a failure when it cannot be looked at.
  Result<void> upgradePackages();

  // Whether a dpkg run was cut short: its journal in dpkgDir/updates holds
  // an entry, or its status database a package half installed, half
  // configured, unpacked or awaiting triggers. apt-get refuses to upgrade
  // until "dpkg --configure -a" has finished such a run.
  bool dpkgInterrupted() const;

  // write_files as writeFiles (write_files.h) writes them, in machine.root.
  Result<void> ApplyWriteFiles(std::span<const cloudinit::WriteFile> files, bool deferred,
                               std::vector<state::WrittenFile>* written) override;

  // When debianVersionPath exists (a failure when it does not: nothing can
  // install there): "dpkg --configure -a" first when dpkgInterrupted, and
  // "apt-get update --error-on=any", unless request.lists_fresh says this
  // stage's upgrade did both; then `apt-get install -y` with the upgrade's
  // conffile options and the packages' "NAME[=VERSION]", output passed
  // through, DEBIAN_FRONTEND=noninteractive last in the environment.
  // "installing packages: %w" on failure; names checkPackages refuses are
  // refused before anything runs.
  Result<bool> ApplyPackages(const PackageRequest& request) override;

  // Each command as root in turn (a text by "sh -c TEXT", a list as its
  // argument vector through PATH), standard input on /dev/null, output
  // passed through. A failure is logged ("bootwright: runcmd entry N:
  // FAILURE") and the next command runs; the call then fails with
  // "runcmd entry N: %w" of the first. A stop signal ends it before the
  // next command.
  Result<bool> ApplyRunCmd(std::span<const cloudinit::Command> commands,
                           const std::function<Result<void>()>& before_first) override;

  // The machine it works on: New leaves this one.
  platform::Machine machine;

  // The files this kind works on, in machine.root. New leaves the system's
  // paths; tests point them into a temporary directory.
  std::string hostnamePath = "/etc/hostname";
  std::string hostsPath = "/etc/hosts";
  std::string debianVersionPath = "/etc/debian_version";
  std::string dpkgDir = "/var/lib/dpkg";
};

// The part of fqdn before its first ".", the whole fqdn when it has none.
std::string shortName(const std::string& fqdn);

// Refuses a package name that is not a Debian package name (lower-case
// letters, digits, "+", "-" and ".", beginning with a letter or digit, and
// an optional ":ARCH"), or a version that holds other characters than
// letters, digits and ".+~:_-" or begins with "-": what reaches apt-get's
// arguments is never an option.
Result<void> checkPackages(std::span<const cloudinit::Package> packages);

// Refuses an FQDN that holds white space or a NUL byte, or whose short name
// begins with "-"; setFQDN calls it before anything is written.
Result<void> checkFQDN(const std::string& fqdn, const std::string& short_name);

}  // namespace bootwright::backend::system
