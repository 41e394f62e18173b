// SPDX-License-Identifier: Apache-2.0
// The nodes built to be written: texts, booleans, integers, null, sequences
// and mappings, each carrying the tag that tells the writer what it is.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/yaml/yaml.h"

namespace bootwright::yaml {
namespace {

NodePtr MakeScalar(std::string value, Node::Tag tag) {
  auto n = std::make_shared<Node>();
  n->kind = Node::Kind::kScalar;
  n->value = std::move(value);
  n->tag = tag;
  return n;
}

// The node of a written mapping's key. Records repeat the same few keys in
// every entry of a list ("type", "name", ...), and keys are nearly half the
// nodes of such a tree, so mappings share one node per key text, as aliases
// share nodes in a parsed tree (nodes never change once built). A small
// cache holds them, one slot per text, a new text taking over its slot.
NodePtr Key(std::string text) {
  thread_local std::array<NodePtr, 64> cache;
  NodePtr& slot = cache[std::hash<std::string_view>{}(text) % cache.size()];
  if (slot == nullptr || slot->value != text) slot = Text(std::move(text));
  return slot;
}

}  // namespace

NodePtr Text(std::string value) {
  return MakeScalar(std::move(value), Node::Tag::kStr);
}

NodePtr Bool(bool value) {
  return MakeScalar(value ? "true" : "false", Node::Tag::kBool);
}

NodePtr Int(std::int64_t value) {
  return MakeScalar(std::to_string(value), Node::Tag::kInt);
}

NodePtr Null() { return MakeScalar("null", Node::Tag::kNull); }

NodePtr Sequence(std::vector<NodePtr> items) {
  auto n = std::make_shared<Node>();
  n->kind = Node::Kind::kSequence;
  n->items = std::move(items);
  return n;
}

NodePtr Mapping(std::vector<std::pair<std::string, NodePtr>> pairs) {
  auto n = std::make_shared<Node>();
  n->kind = Node::Kind::kMapping;
  n->pairs.reserve(pairs.size());
  for (auto& [key, value] : pairs) {
    n->pairs.emplace_back(Key(std::move(key)), std::move(value));
  }
  return n;
}

}  // namespace bootwright::yaml
