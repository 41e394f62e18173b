// SPDX-License-Identifier: Apache-2.0
// The steps of writeResolvedConf, for resolver.cc and its tests only: callers
// use resolver.h.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/error.h"
#include "internal/platform/root.h"

namespace bootwright::backend::network {

using platform::Result;

// The largest resolved.conf a pass edits.
constexpr std::size_t kMaxResolvedConfBytes = 1 << 20;

// The file's lines (resolvedConfLines); a missing file reads as the single
// line "[Resolve]". Anything but a regular file of at most
// kMaxResolvedConfBytes is refused (platform::ReadRegularFile).
Result<std::vector<std::string>> readOrCreateResolvedConf(
    const platform::Root& root, const std::string& path);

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
