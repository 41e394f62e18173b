// SPDX-License-Identifier: Apache-2.0
// The builtin kind's write_files, packages and runcmd.
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "internal/backend/system/builtin.h"
#include "internal/backend/system/write_files.h"
#include "internal/platform/log.h"
#include "internal/platform/process.h"
#include "internal/platform/quote.h"
#include "internal/platform/signals.h"

namespace bootwright::backend::system {

using platform::Error;
using platform::Fail;
using platform::Quote;

namespace {

// Applies write_files, packages and runcmd with the machine's own programs. Package entries are
// checked first, because they end up as apt-get arguments; ApplyPackages then turns a request into
// an ordered list of steps and runs them until one fails. ApplyRunCmd works the other way round:
// it goes on after a failure and reports the first one at the end. Both start programs through
// machine.run with the output passed through, and a stop signal ends either loop.
bool lowerOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The size test comes first, so name[0] is there to read. A name that begins with "-" fails here,
// which keeps apt-get from taking it for an option; "x" fails as too short.
bool packageName(std::string_view name) {
  if (name.size() < 2 || !lowerOrDigit(name[0])) return false;
  for (char c : name) {
    if (!lowerOrDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// The options with which dpkg keeps a configuration file that both the
// administrator and the package changed, as the upgrade does: with
// standard input on /dev/null it could not ask.
constexpr const char* kConffileOptions[] = {"-o", "Dpkg::Options::=--force-confdef", "-o",
                                            "Dpkg::Options::=--force-confold"};

}  // namespace

Result<void> checkPackages(std::span<const cloudinit::Package> packages) {
  for (std::size_t i = 0; i < packages.size(); ++i) {
    const cloudinit::Package& p = packages[i];
    const std::string entry = "packages entry " + std::to_string(i + 1) + ": ";
    std::string_view name = p.Name;
    std::string_view arch;
    if (std::size_t colon = name.find(':'); colon != std::string_view::npos) {
      arch = name.substr(colon + 1);
      name = name.substr(0, colon);
    }
    // An empty arch passes the character test, so the second half tells "curl", which has no
    // colon, from "curl:", where the architecture is missing. A second colon stays in arch and is
    // refused, as ":" is not in the set.
    bool arch_ok = arch.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") ==
                       std::string_view::npos &&
                   (p.Name.find(':') == std::string::npos || !arch.empty());
    if (!packageName(name) || !arch_ok) {
      return Fail(entry + "name " + Quote(p.Name) +
                  " is not a Debian package name (lower-case letters, digits, \"+\", \"-\" "
                  "and \".\", beginning with a letter or digit, and an optional \":ARCH\")");
    }
    // An empty version is accepted without a check. "1:7.2+dfsg-7" passes, "1 2" fails at the
    // space and "-1" at its first character.
    if (!p.Version.empty() &&
        (p.Version.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                     "0123456789.+~:_-") != std::string::npos ||
         p.Version.starts_with('-'))) {
      return Fail(entry + "version " + Quote(p.Version) +
                  " holds a character other than a letter, a digit and \".+~:_-\", or "
                  "begins with \"-\"");
    }
  }
  return {};
}

Result<void> builtinBackend::ApplyWriteFiles(std::span<const cloudinit::WriteFile> files,
                                             bool deferred,
                                             std::vector<state::WrittenFile>* written) {
  return writeFiles(machine, files, deferred, written);
}

Result<bool> builtinBackend::ApplyPackages(const PackageRequest& request) {
  if (request.install.empty() && !request.update) return false;
  auto failed = [](const Error& e) { return Fail(Error::Wrap("installing packages: ", e)); };
  if (auto c = checkPackages(request.install); !c) return failed(c.error());
  struct stat st;
  // Only whether the file can be examined counts, st itself is not read; if it cannot, no program
  // is started.
  if (machine.root.Stat(debianVersionPath, &st) != 0) {
    return failed(Error::FromErrno("stat", machine.root.Show(debianVersionPath), errno));
  }
  std::vector<std::string> env = platform::Environ();
  env.push_back("DEBIAN_FRONTEND=noninteractive");

  struct Step {
    std::string program;
    std::vector<std::string> args;
    std::string_view what;
  };
  std::vector<Step> steps;
  // The update flag is not consulted here: an install refreshes the lists even when update is
  // false, unless this stage's upgrade did so already. With lists_fresh both steps fall away and
  // an install is the single step left.
  if (!request.lists_fresh) {
    // As the upgrade does: a dpkg run cut short is finished first, and an
    // index that could not be fetched is a failure, not an old list.
    if (dpkgInterrupted()) {
      steps.push_back({"dpkg",
                       {"--configure", "-a", "--force-confdef", "--force-confold"},
                       "dpkg --configure -a: "});
    }
    steps.push_back({"apt-get", {"update", "--error-on=any"}, "apt-get update: "});
  }
  if (!request.install.empty()) {
    Step install{"apt-get", {"install", "-y"}, "apt-get install: "};
    install.args.insert(install.args.end(), std::begin(kConffileOptions),
                        std::end(kConffileOptions));
    for (const cloudinit::Package& p : request.install) install.args.push_back(p.Spec());
    steps.push_back(std::move(install));
  }
  for (const Step& step : steps) {
    platform::Command command;
    command.program = step.program;
    command.args = step.args;
    command.env = env;
    command.output = platform::Output::kPassThrough;
    platform::Outcome out = machine.run(command);
    if (out.error) return failed(Error::Wrap(step.what, *out.error));
    // Asked after each step, even a successful one, so a stopped run gives an error and the
    // request does not count as done.
    if (int sig = platform::StopSignal()) {
      return failed(Error("stopped by signal: " + platform::SignalName(sig)));
    }
  }
  return true;
}

Result<bool> builtinBackend::ApplyRunCmd(std::span<const cloudinit::Command> commands,
                                         const std::function<Result<void>()>& before_first) {
  if (commands.empty()) return false;
  if (before_first) TRY(before_first());
  std::optional<Error> first;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    if (platform::StopSignal() != 0) break;
    const cloudinit::Command& c = commands[i];
    platform::Command command;
    if (c.Shell) {
      command.program = "sh";
      command.args = {"-c", c.Argv[0]};
    } else {
      // No shell is involved, so the words reach the program unexpanded. Argv must have at least
      // one element, as begin() + 1 skips the program.
      command.program = c.Argv[0];
      command.args.assign(c.Argv.begin() + 1, c.Argv.end());
    }
    command.output = platform::Output::kPassThrough;
    platform::Outcome out = machine.run(command);
    if (out.error) {
      Error e = Error::Wrap("runcmd entry " + std::to_string(i + 1) + ": ", *out.error);
      // Each failure is logged, as only the first is returned to the caller.
      platform::LogLine("bootwright: " + e.message());
      if (!first) first = e;
    }
  }
  if (first) return Fail(*first);
  return true;
}

}  // namespace bootwright::backend::system
