// SPDX-License-Identifier: Apache-2.0
// The YAML reader, under the default limits and under tight ones. Whatever
// it accepts has nesting (counted through aliases) within the depth limit
// and an alias-expanded size within the byte limit; the heap it takes is
// bounded by the size of the input, whatever aliases stand for.
//
// Input: one byte choosing the limits, then the YAML text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "fuzz/fuzz.h"
#include "internal/yaml/yaml.h"

namespace yaml = bootwright::yaml;

namespace {

// What the reader counts for a node: its text plus a few bytes.
constexpr std::size_t kNodeCost = 3;

// Heap allowed for parsing: libyaml's buffers, plus a fixed amount per
// input byte.
constexpr std::size_t kHeapBase = 1 << 20;
constexpr std::size_t kHeapPerInputByte = 1024;

std::size_t SatAdd(std::size_t a, std::size_t b) {
  return a > SIZE_MAX - b ? SIZE_MAX : a + b;
}

struct Measure {
  int height = 0;              // nesting levels, aliases included
  std::size_t expanded = 0;    // cost with every alias expanded
};

// Height and expanded cost, each shared node measured once.
Measure Walk(const yaml::Node* n,
             std::unordered_map<const yaml::Node*, Measure>& memo) {
  if (auto it = memo.find(n); it != memo.end()) return it->second;
  Measure m;
  m.expanded = n->value().size() + kNodeCost;
  auto add = [&](const yaml::Node* child) {
    Measure c = Walk(child, memo);
    m.height = std::max(m.height, c.height + 1);
    m.expanded = SatAdd(m.expanded, c.expanded);
  };
  for (const yaml::Node* item : n->items()) add(item);
  for (const auto& [k, v] : n->pairs()) {
    add(k);
    add(v);
  }
  if (n->kind() != yaml::Node::Kind::kScalar) m.height = std::max(m.height, 1);
  memo.emplace(n, m);
  return m;
}

// The cost of the distinct nodes: the tree as it sits in memory.
std::size_t Distinct(const yaml::Node* n,
                     std::unordered_set<const yaml::Node*>& seen) {
  if (!seen.insert(n).second) return 0;
  std::size_t cost = n->value().size() + kNodeCost;
  for (const yaml::Node* item : n->items()) cost += Distinct(item, seen);
  for (const auto& [k, v] : n->pairs()) {
    cost += Distinct(k, seen) + Distinct(v, seen);
  }
  return cost;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  yaml::Limits limits;
  if (data[0] & 1) {
    limits.max_bytes = 2048;
    limits.max_depth = 5;
  }
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::size_t peak;
  auto doc = [&] {
    bootwright::fuzz::HeapMeter meter;
    auto r = yaml::Parse(text, limits);
    peak = meter.Peak();
    return r;
  }();
  FUZZ_CHECK(peak <= kHeapBase + kHeapPerInputByte * text.size(),
             "heap peak " + std::to_string(peak) + " for " +
                 std::to_string(text.size()) + " input bytes");
  if (!doc) {
    FUZZ_CHECK(doc.error().message().starts_with("yaml: "),
               doc.error().message());
    return 0;
  }
  if (doc->root() == nullptr) return 0;

  std::unordered_map<const yaml::Node*, Measure> memo;
  Measure m = Walk(doc->root(), memo);
  std::unordered_set<const yaml::Node*> seen;
  std::size_t distinct = Distinct(doc->root(), seen);
  FUZZ_CHECK(m.height <= limits.max_depth,
             "height " + std::to_string(m.height));
  FUZZ_CHECK(m.expanded <= distinct + limits.max_bytes,
             "expanded " + std::to_string(m.expanded) + ", distinct " +
                 std::to_string(distinct));
  // A single byte of input can stand for a few nodes ("?" is a mapping
  // with a null key and a null value), and escapes only shrink text.
  FUZZ_CHECK(distinct <= 16 * (text.size() + 1),
             "distinct " + std::to_string(distinct) + " for " +
                 std::to_string(text.size()) + " input bytes");
  return 0;
}
