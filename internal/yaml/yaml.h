// SPDX-License-Identifier: Apache-2.0
// YAML on libyaml: a small node tree built from the event API (with input
// limits enforced while parsing), decoding helpers with the rules of our
// records, and a block-style writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/error.h"

namespace bootwright::yaml {

using platform::Result;

struct Node;
using NodePtr = std::shared_ptr<const Node>;

struct Node {
  enum class Kind : std::uint8_t { kScalar, kSequence, kMapping };
  // An explicit tag: none, one of the standard tags of the types read and
  // written here ("!!str", "!!bool", "!!int", "!!null", also when written
  // out in full as "tag:yaml.org,2002:str" and so on), or any other tag,
  // which resolves to none of them.
  enum class Tag : std::uint8_t { kNone, kStr, kBool, kInt, kNull, kOther };

  Kind kind = Kind::kScalar;
  // Scalars: written without quotes (plain style), so that null, booleans and
  // numbers resolve from the text.
  bool plain = true;
  // For nodes built to be written: kStr marks text, which the writer quotes
  // whenever it would not read back as the same text.
  Tag tag = Tag::kNone;
  int line = 0;  // 1-based line where the node starts
  // Scalars: the text as written (after YAML unescaping).
  std::string value;
  std::vector<NodePtr> items;                         // sequences
  std::vector<std::pair<NodePtr, NodePtr>> pairs;     // mappings, in order
};

struct Limits {
  std::size_t max_bytes = 4 << 20;  // far above any real seed file
  int max_depth = 64;               // nesting of sequences and mappings
  // Scalars, sequences and mappings, each alias counting as a copy of its
  // node. Bytes alone do not bound memory: "[a,a,...]" is a node every two
  // bytes, and a node of the tree and of the records made from it takes a
  // hundred bytes and more.
  std::size_t max_nodes = 81920;
};

// How much of a file callers read before handing it to Parse: larger than
// Limits::max_bytes, so that an oversized file still meets Parse's own clear
// error, yet bounded, so that a huge file is never read whole.
inline constexpr std::size_t kMaxFileBytes = 64 << 20;

// Fails with Parse's own error for input of size bytes beyond the limit, so
// that a caller can refuse a file by its size before reading it.
Result<void> CheckSize(std::size_t size, const Limits& limits = {});

// Parses the first document of text. A stream without a document, or a
// document that is only a null scalar, gives nullptr. Errors read
// "yaml: line N: PROBLEM" and come at once for input beyond the limits.
// Aliases resolve to the anchored node (shared, never copied); an alias to an
// anchor that is not complete yet is an error, so cycles cannot form.
Result<NodePtr> Parse(std::string_view text, const Limits& limits = {});

// A null node: nullptr, or a plain scalar "", "~", "null", "Null", "NULL".
bool IsNull(const Node* node);

// Decoding rules. Each leaves *out alone and fails with a
// "yaml: line N: cannot decode ..." error when the node has the wrong shape.
// Text: the literal text of any scalar; null gives empty text.
Result<void> DecodeText(const Node* node, std::string* out);
// Boolean: the YAML booleans and y/Y/yes/Yes/YES/on/On/ON,
// n/N/no/No/NO/off/Off/OFF, plain scalars only; null gives false.
Result<void> DecodeBool(const Node* node, bool* out);
// Integer: a plain scalar that is a number; quoted digits are not. Null
// gives 0.
Result<void> DecodeInt64(const Node* node, std::int64_t* out);
// List of texts; null gives an empty list.
Result<void> DecodeTextList(const Node* node, std::vector<std::string>* out);
// Calls fn for every element of a sequence; null gives no call.
Result<void> ForEachItem(const Node* node,
                         const std::function<Result<void>(const Node&)>& fn);
// Calls fn(key, value) for every pair of a mapping whose key is a scalar;
// null gives no call. Keys a caller does not know are simply not acted on.
Result<void> ForEachKey(
    const Node* node,
    const std::function<Result<void>(std::string_view, const Node&)>& fn);

// Nodes to be written. A node never changes once built, so nodes may be
// shared: Mapping gives keys of the same text one node.
NodePtr Text(std::string value);
NodePtr Bool(bool value);
NodePtr Int(std::int64_t value);
NodePtr Null();
NodePtr Sequence(std::vector<NodePtr> items);
NodePtr Mapping(std::vector<std::pair<std::string, NodePtr>> pairs);

// Writes one document in block style with four-space indentation: keys in
// the given order, empty sequences as [], texts quoted whenever they would
// not read back as the same text, no document markers.
Result<std::string> Emit(const NodePtr& root);

}  // namespace bootwright::yaml
