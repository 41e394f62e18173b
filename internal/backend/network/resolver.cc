// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/network/resolver.h"

#include <cstddef>
#include <utility>

#include "internal/backend/network/checks.h"
#include "internal/backend/network/resolver_internal.h"
#include "internal/platform/lines.h"
#include "internal/platform/read.h"
#include "internal/platform/replace.h"
#include "internal/platform/root.h"
#include "internal/platform/unicode.h"

namespace bootwright::backend::network {

using cloudinit::NetworkEntry;
using platform::Fail;

// Replaces the DNS and Domains lines and keeps the rest of the file. The values are checked before
// anything is read or written, so a refused one leaves the file untouched.
Result<void> writeResolvedConf(const platform::Root& root, const std::string& path,
                               const std::vector<NetworkEntry>& ns) {
  TRY(checkNameservers(ns));
  std::vector<std::string> servers;
  std::vector<std::string> domains;
  for (const NetworkEntry& e : ns) {
    servers.insert(servers.end(), e.Address.begin(), e.Address.end());
    domains.insert(domains.end(), e.Search.begin(), e.Search.end());
  }

  std::vector<std::string> lines = TRY(readOrCreateResolvedConf(root, path));
  lines = setResolveDirective(std::move(lines), "DNS", platform::JoinWords(servers));
  lines = setResolveDirective(std::move(lines), "Domains", platform::JoinWords(domains));

  std::string text;
  // Gives each line its newline back; as resolvedConfLines dropped the trailing ones, repeated
  // passes do not pile up blank lines.
  for (const std::string& line : lines) text += line + "\n";
  return platform::ReplaceFile({root, path}, text, 0644);
}

Result<std::vector<std::string>> readOrCreateResolvedConf(
    const platform::Root& root, const std::string& path) {
  // Only a regular file: a FIFO or a device there must neither hold nor
  // flood the pass.
  Result<std::string> content = platform::ReadRegularFile({root, path}, kMaxResolvedConfBytes);
  if (!content) {
    // Only a missing file is replaced by a bare section, and here in memory alone. Any other error
    // is passed on, so that a file that could not be read is not overwritten.
    if (content.error().IsNotExist()) {
      return std::vector<std::string>{"[Resolve]"};
    }
    return Fail(content.error());
  }
  return resolvedConfLines(*content);
}

// Blank lines inside the text are kept, those at its end are not: "a\n\nb\n\n" gives a, an empty
// line and b. Empty text gives one empty line.
std::vector<std::string> resolvedConfLines(std::string_view text) {
  while (text.ends_with('\n')) text.remove_suffix(1);
  std::vector<std::string> lines;
  for (;;) {
    std::size_t nl = text.find('\n');
    lines.emplace_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// Looks in the first [Resolve] section only, and adds the section at the end when there is none.
// An empty value still writes the key with its "=".
std::vector<std::string> setResolveDirective(std::vector<std::string> lines,
                                             std::string_view key,
                                             std::string_view value) {
  std::string line = std::string(key) + "=" + std::string(value);
  // The "=" belongs to the prefix so that DNS does not match a DNSSEC= line.
  const std::string prefix = std::string(key) + "=";

  std::size_t head = 0;
  while (head < lines.size() &&
         platform::TrimSpace(lines[head]) != "[Resolve]") {
    ++head;
  }
  if (head == lines.size()) {
    lines.push_back("[Resolve]");
    lines.push_back(std::move(line));
    return lines;
  }

  // end becomes the index of the next section's header, or the number of lines when this section
  // is the last.
  std::size_t end = head + 1;
  while (end < lines.size() &&
         !platform::TrimSpace(lines[end]).starts_with('[')) {
    ++end;
  }

  for (std::size_t i = head + 1; i < end; ++i) {
    std::string_view t = platform::TrimSpace(lines[i]);
    // A commented-out setting counts too: "# DNS=" is trimmed to "DNS=" and its line is replaced.
    if (t.starts_with('#')) t = platform::TrimSpace(t.substr(1));
    if (t.starts_with(prefix)) {
      lines[i] = std::move(line);
      return lines;
    }
  }
  // Inserting at end keeps the line inside the section: with [Resolve], Cache=no and [Other] it
  // goes to index 2, ahead of [Other].
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(end),
               std::move(line));
  return lines;
}

}  // namespace bootwright::backend::network
