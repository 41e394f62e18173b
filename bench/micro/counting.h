// SPDX-License-Identifier: Apache-2.0
// Counts the heap allocations of this process (malloc, calloc, realloc and
// everything built on them: operator new, libyaml), so that a benchmark can
// report the bytes it allocates per operation.
#pragma once

#include <cstddef>

namespace bootwright::bench {

struct AllocCount {
  std::size_t calls = 0;
  std::size_t bytes = 0;
};

// The allocations since the process started.
AllocCount Allocated();

}  // namespace bootwright::bench
