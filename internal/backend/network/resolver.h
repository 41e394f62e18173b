// SPDX-License-Identifier: Apache-2.0
// The [Resolve] section of systemd-resolved's configuration: the DNS and
// Domains directives set from the name server entries, every other line
// kept.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/cloudinit/network.h"
#include "internal/platform/error.h"

namespace bootwright::backend::network {

using platform::Result;

// Sets DNS and Domains in the [Resolve] section of the file at path from the
// name server entries, keeping every other line. The entries are checked
// first (checkNameservers); a failure leaves the file as it was.
Result<void> writeResolvedConf(const std::string& path,
                               const std::vector<cloudinit::NetworkEntry>& ns);

// The file's lines (resolvedConfLines); a missing file reads as the single
// line "[Resolve]".
Result<std::vector<std::string>> readOrCreateResolvedConf(
    const std::string& path);

// The lines of a file's content, without their line feeds: the line feeds
// at its end are dropped first, so "a\nb\n\n" gives {"a", "b"} and "" gives
// {""}.
std::vector<std::string> resolvedConfLines(std::string_view text);

// Replaces the first (possibly commented-out) line for key in the [Resolve]
// section by "key=value", or inserts it at the section's end, adding the
// section when there is none.
std::vector<std::string> setResolveDirective(std::vector<std::string> lines,
                                             std::string_view key,
                                             std::string_view value);

}  // namespace bootwright::backend::network
