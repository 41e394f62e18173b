// SPDX-License-Identifier: Apache-2.0
// The nodes built to be written: texts, booleans, integers, null, sequences
// and mappings, each carrying the tag that tells the writer what it is.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/platform/yaml.h"

namespace bootwright::platform::yaml {
namespace {

NodePtr MakeScalar(std::string value, Node::Tag tag) {
  auto n = std::make_shared<Node>();
  n->kind = Node::Kind::kScalar;
  n->value = std::move(value);
  n->tag = tag;
  return n;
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
    n->pairs.emplace_back(Text(std::move(key)), std::move(value));
  }
  return n;
}

}  // namespace bootwright::platform::yaml
