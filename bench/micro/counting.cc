// SPDX-License-Identifier: Apache-2.0
#include "bench/micro/counting.h"

#include <cstdlib>

// The malloc family, interposed: every call is counted, then handed to
// glibc's own allocator. One thread only, as the benchmarks run.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t n, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
}

namespace {
bootwright::bench::AllocCount counted;
}

extern "C" void* malloc(std::size_t size) {
  ++counted.calls;
  counted.bytes += size;
  return __libc_malloc(size);
}

extern "C" void* calloc(std::size_t n, std::size_t size) {
  ++counted.calls;
  counted.bytes += n * size;
  return __libc_calloc(n, size);
}

extern "C" void* realloc(void* p, std::size_t size) {
  ++counted.calls;
  counted.bytes += size;
  return __libc_realloc(p, size);
}

namespace bootwright::bench {

AllocCount Allocated() { return counted; }

}  // namespace bootwright::bench
