// SPDX-License-Identifier: Apache-2.0
// Pieces shared by the fuzz targets: a property check that stops the run
// with the failing input, a scratch directory for targets that work on
// files, and a meter of the heap a call takes.
#pragma once

#include <sanitizer/allocator_interface.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace bootwright::fuzz {

[[noreturn]] inline void Violated(const char* file, int line, const char* what,
                                  std::string_view detail) {
  std::fprintf(stderr, "%s:%d: property violated: %s\n%.*s\n", file, line,
               what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// Stops the run (libFuzzer then keeps the input) when cond is false; detail
// is evaluated only then.
#define FUZZ_CHECK(cond, detail)                                         \
  do {                                                                   \
    if (!(cond)) ::bootwright::fuzz::Violated(__FILE__, __LINE__, #cond, \
                                              (detail));                 \
  } while (0)

// A directory of this process's own under TMPDIR (else /tmp), removed when
// the process exits normally. fuzz/run.sh points TMPDIR at a tmpfs, so that
// the fsyncs of the code under test cost nothing.
inline const std::string& ScratchRoot() {
  static const std::string root = [] {
    const char* tmp = getenv("TMPDIR");
    std::string pattern =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/bw-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror(("mkdtemp " + pattern).c_str());
      std::abort();
    }
    static std::string copy;
    copy = pattern;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(copy, ec);
    });
    return pattern;
  }();
  return root;
}

// ScratchRoot()/name, emptied (or made) for this input.
inline std::string FreshDir(std::string_view name) {
  std::string path = ScratchRoot() + "/" + std::string(name);
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (!std::filesystem::create_directories(path, ec) || ec) {
    std::fprintf(stderr, "cannot make %s: %s\n", path.c_str(),
                 ec.message().c_str());
    std::abort();
  }
  return path;
}

// The file's bytes; nullopt when it cannot be opened.
inline std::optional<std::string> ReadIfAny(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void WriteOrDie(const std::string& path, std::string_view bytes,
                       mode_t mode = 0644) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      std::abort();
    }
  }
  chmod(path.c_str(), mode);
}

// Counts the heap bytes allocated and not yet freed between its creation and
// Peak(): the highest level reached. Frees of older blocks lower the level,
// so the figure never overstates what the call took.
class HeapMeter {
 public:
  HeapMeter() {
    Install();
    live() = 0;
    peak() = 0;
    active() = true;
  }
  ~HeapMeter() { active() = false; }
  HeapMeter(const HeapMeter&) = delete;
  HeapMeter& operator=(const HeapMeter&) = delete;

  std::size_t Peak() const { return static_cast<std::size_t>(peak()); }

 private:
  static long long& live() { static long long v; return v; }
  static long long& peak() { static long long v; return v; }
  static bool& active() { static bool v; return v; }

  static void OnMalloc(const volatile void*, std::size_t size) {
    if (!active()) return;
    live() += static_cast<long long>(size);
    peak() = std::max(peak(), live());
  }
  static void OnFree(const volatile void* ptr) {
    if (!active() || ptr == nullptr) return;
    live() -= static_cast<long long>(
        __sanitizer_get_allocated_size(const_cast<const void*>(ptr)));
  }
  static void Install() {
    static const bool installed =
        __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree) != 0;
    if (!installed) {
      std::fputs("cannot install the heap hooks\n", stderr);
      std::abort();
    }
  }
};

}  // namespace bootwright::fuzz
