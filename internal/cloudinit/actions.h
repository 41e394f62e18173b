// SPDX-License-Identifier: Apache-2.0
// What user-data asks the machine to do beyond its settings: files to
// write (write_files), packages to install (packages, package_update) and
// commands to run once (runcmd).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/error.h"
#include "internal/yaml/yaml.h"

namespace bootwright::cloudinit {

using platform::Result;

// One entry of write_files, its content decoded.
struct WriteFile {
  std::string Path{};               // path
  std::string Content{};            // content, after its encoding
  std::string Encoding{};           // encoding, as written ("" for none)
  std::string Owner = "root:root";  // owner: "user:group", or "user"
  mode_t Mode = 0644;               // permissions: an octal text
  bool Append = false;              // append
  bool Defer = false;               // defer: written in the final stage
  int Line = 0;                     // where the entry stands in user-data

  bool operator==(const WriteFile&) const = default;
};

// One item of packages: a name, or a [name, version] pair.
struct Package {
  std::string Name{};
  std::string Version{};  // empty: any

  // What apt-get install takes: "NAME" or "NAME=VERSION".
  std::string Spec() const { return Version.empty() ? Name : Name + "=" + Version; }
  bool operator==(const Package&) const = default;
};

// One item of runcmd: a text run by "sh -c", or a list run as it is, as an
// argument vector, with no shell.
struct Command {
  bool Shell = false;              // a text: Argv holds it alone
  std::vector<std::string> Argv{};
  int Line = 0;

  bool operator==(const Command&) const = default;
};

struct Actions {
  std::vector<WriteFile> WriteFiles{};  // write_files
  std::vector<Package> Packages{};      // packages
  bool PackageUpdate = false;           // package_update
  std::vector<Command> RunCmd{};        // runcmd

  bool operator==(const Actions&) const = default;
};

// The most one entry's content may hold once decoded, and all of them
// together: a small gzip must not fill the memory or the disk.
inline constexpr std::size_t kMaxWriteFileBytes = 16u << 20;
inline constexpr std::size_t kMaxWriteFilesBytes = 64u << 20;

// The keys of a user-data mapping that DecodeActions reads.
std::span<const yaml::Field<Actions>> ActionsFields();

// Decodes the four keys of a user-data mapping into *out; other keys are
// left alone. Errors read as the decoders' ("yaml: line N: ...").
Result<void> DecodeActions(const yaml::Node& node, Actions* out);

// Parses user-data's text (as ParseUserData does) for the four keys;
// "parsing user-data: %w" on failure.
Result<Actions> ParseActions(std::string_view text);

// The content of an entry as its encoding gives it: none ("" or
// "text/plain"), "b64"/"base64", "gz"/"gzip", "gz+b64"/"gzip+base64"/
// "gz+base64" (letter case aside); at most max bytes once expanded.
Result<std::string> DecodeContent(std::string_view content, std::string_view encoding,
                                  std::size_t max);

// An octal text of permissions ("0644", "755", "0o600"), at most 07777.
Result<mode_t> ParseMode(std::string_view text);

// The mode as four octal digits, "0644".
std::string ModeText(mode_t mode);

}  // namespace bootwright::cloudinit
