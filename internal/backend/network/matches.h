// SPDX-License-Identifier: Apache-2.0
// What the interface entries of one document mean together: which names a
// glob or driver match must leave to the entries that name them exactly,
// which entry's file is the one a pass writes, and which of its own files
// a pass removes when the document no longer gives them.
#pragma once

#include <string>
#include <vector>

#include "internal/cloudinit/network.h"
#include "internal/platform/error.h"
#include "internal/platform/dirs.h"
#include "internal/platform/fd.h"
#include "internal/platform/path.h"
#include "internal/platform/read.h"
#include "internal/platform/replace.h"
#include "internal/platform/root.h"

namespace bootwright::backend::network {

using platform::Result;

// For an entry matched by a glob or by a driver alone: the names that the
// other entries of physical match exactly (by name, or a MAC-matched
// entry's new name) and that it would match too, and "lo" when its glob
// matches lo; sorted, each once. Empty for any other entry.
std::vector<std::string> notNames(const std::vector<cloudinit::NetworkEntry>& physical,
                                  const cloudinit::NetworkEntry& entry);

// Whether a later entry of physical than the one at index writes the same
// file matched by name: only the last one's content stays, so only it is
// written.
bool writtenLater(const std::vector<cloudinit::NetworkEntry>& physical, std::size_t index);

// The names of the unit files that physical's entries give, sorted, each
// once; entries that checkEntry refuses give none.
std::vector<std::string> unitFiles(const std::vector<cloudinit::NetworkEntry>& physical);

// Whether a pass removes the files of its own that the new document no
// longer gives: when either document is version 2 or matches an interface
// by name or driver, which a version 1 document with MAC addresses never
// did.
// (Without them a pass removes nothing, as it always did.)
bool removesStaleFiles(const cloudinit::NetworkConfig& next, const cloudinit::NetworkConfig* prev);

// Removes from dir (in root) each of before's files that after does not
// hold; a file already gone is fine. Whether any was removed.
Result<bool> removeStale(const platform::Root& root, const std::string& dir,
                         const std::vector<std::string>& before,
                         const std::vector<std::string>& after);

}  // namespace bootwright::backend::network
