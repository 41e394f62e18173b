// SPDX-License-Identifier: Apache-2.0
// The tree: a document's arena and the nodes made in it, those read (a
// scalar, a collection) and those built to be written (texts, booleans,
// integers, null, sequences and mappings, each carrying the tag that tells
// the writer what it is).
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <memory_resource>
#include <new>
#include <span>
#include <string>
#include <string_view>

#include "internal/yaml/yaml.h"

namespace bootwright::yaml {

Document::Document() : Document(kFirstBlockBytes) {}
Document::Document(std::size_t initial_bytes) : initial_bytes_(initial_bytes) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

std::pmr::memory_resource& Document::Arena() {
  if (arena_ == nullptr) {
    arena_ = std::make_unique<std::pmr::monotonic_buffer_resource>(initial_bytes_);
  }
  return *arena_;
}

// Nodes hold nothing that needs a destructor: the arena's blocks go with
// the document, whatever the tree's shape.
const Node* Document::Make(Node::Kind kind, Node::Tag tag, bool plain, int line,
                           const void* content, std::size_t size) {
  return new (Allocate<Node>(1)) Node(kind, tag, plain, line, content, size);
}

const Node* Document::Scalar(std::string_view text, Node::Tag tag, bool plain,
                             int line) {
  // An empty text points at a constant: never at nothing, which libyaml's
  // writer refuses.
  const char* copy = "";
  if (!text.empty()) {
    char* room = Allocate<char>(text.size());
    std::memcpy(room, text.data(), text.size());
    copy = room;
  }
  return Make(Node::Kind::kScalar, tag, plain, line, copy, text.size());
}

const Node* Document::Collection(Node::Kind kind, Node::Tag tag, int line,
                                 std::span<const Node* const> children) {
  if (kind == Node::Kind::kSequence) {
    const Node** items = Allocate<const Node*>(children.size());
    std::copy(children.begin(), children.end(), items);
    return Make(kind, tag, true, line, items, children.size());
  }
  const std::size_t n = children.size() / 2;
  Node::Pair* pairs = Allocate<Node::Pair>(n);
  for (std::size_t i = 0; i < n; ++i) {
    pairs[i] = {children[2 * i], children[2 * i + 1]};
  }
  return Make(Node::Kind::kMapping, tag, true, line, pairs, n);
}

const Node* Document::Text(std::string_view value) {
  return Scalar(value, Node::Tag::kStr, true, 0);
}

// The words of booleans and null are the program's own constants, never
// copied.
const Node* Document::Bool(bool value) {
  const std::string_view word = value ? "true" : "false";
  return Make(Node::Kind::kScalar, Node::Tag::kBool, true, 0, word.data(),
              word.size());
}

const Node* Document::Int(std::int64_t value) {
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return Scalar(std::string_view(digits, static_cast<std::size_t>(end - digits)),
                Node::Tag::kInt, true, 0);
}

const Node* Document::Null() {
  const std::string_view word = "null";
  return Make(Node::Kind::kScalar, Node::Tag::kNull, true, 0, word.data(),
              word.size());
}

const Node* Document::Sequence(std::span<const Node* const> items) {
  return Collection(Node::Kind::kSequence, Node::Tag::kNone, 0, items);
}

const Node* Document::Texts(std::span<const std::string> values) {
  const Node** items = Allocate<const Node*>(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) items[i] = Text(values[i]);
  return Make(Node::Kind::kSequence, Node::Tag::kNone, true, 0, items, values.size());
}

const Node* Document::Mapping(std::span<const KeyValue> pairs) {
  Node::Pair* out = Allocate<Node::Pair>(pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    out[i] = {Text(pairs[i].first), pairs[i].second};
  }
  return Make(Node::Kind::kMapping, Node::Tag::kNone, true, 0, out, pairs.size());
}

}  // namespace bootwright::yaml
