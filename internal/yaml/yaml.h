// SPDX-License-Identifier: Apache-2.0
// YAML on libyaml: a small node tree built from the event API (with input
// limits enforced while parsing), decoding helpers with the rules of our
// records, and a block-style writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/error.h"

namespace bootwright::yaml {

using platform::Result;

struct Limits {
  std::size_t max_bytes = 4 << 20;  // far above any real seed file
  int max_depth = 64;               // nesting of sequences and mappings
  // Scalars, sequences and mappings, each alias counting as a copy of its
  // node. Bytes alone do not bound memory: "[a,a,...]" is a node every two
  // bytes, and a node of the records made from the tree takes a hundred
  // bytes and more.
  std::size_t max_nodes = 81920;
};

// How much of a file callers read before handing it to Parse: larger than
// Limits::max_bytes, so that an oversized file still meets Parse's own clear
// error, yet bounded, so that a huge file is never read whole.
inline constexpr std::size_t kMaxFileBytes = 64 << 20;

// Fails with Parse's own error for input of size bytes beyond the limit, so
// that a caller can refuse a file by its size before reading it.
Result<void> CheckSize(std::size_t size, const Limits& limits = {});

// A node of a document. Nodes are made by the Document that owns them, never
// change once made, and are reached through const pointers that stay valid
// as long as their document lives (a moved document keeps them). Each kind
// has one content: a scalar its text, a sequence its items, a mapping its
// pairs.
class Node {
 public:
  enum class Kind : std::uint8_t { kScalar, kSequence, kMapping };
  // An explicit tag: none, one of the standard tags of the types read and
  // written here ("!!str", "!!bool", "!!int", "!!null", also when written
  // out in full as "tag:yaml.org,2002:str" and so on), or any other tag,
  // which resolves to none of them.
  enum class Tag : std::uint8_t { kNone, kStr, kBool, kInt, kNull, kOther };
  struct Pair {
    const Node* key;
    const Node* value;
  };

  Kind kind() const { return kind_; }
  // Scalars: written without quotes (plain style), so that null, booleans
  // and numbers resolve from the text.
  bool plain() const { return plain_; }
  // For nodes built to be written: kStr marks text, which the writer quotes
  // whenever it would not read back as the same text.
  Tag tag() const { return tag_; }
  int line() const { return line_; }  // 1-based line where the node starts

  // Scalars: the text as written (after YAML unescaping); empty otherwise.
  std::string_view value() const {
    return kind_ == Kind::kScalar
               ? std::string_view(static_cast<const char*>(content_), size_)
               : std::string_view();
  }
  // Sequences: the items, in order; empty otherwise.
  std::span<const Node* const> items() const {
    if (kind_ != Kind::kSequence) return {};
    return {static_cast<const Node* const*>(content_), size_};
  }
  // Mappings: the pairs, in order; empty otherwise.
  std::span<const Pair> pairs() const {
    if (kind_ != Kind::kMapping) return {};
    return {static_cast<const Pair*>(content_), size_};
  }

 private:
  friend class Document;
  Node(Kind kind, Tag tag, bool plain, int line, const void* content,
       std::size_t size)
      : content_(content), size_(size), line_(line), kind_(kind), tag_(tag),
        plain_(plain) {}

  // The text, the array of items or the array of pairs, in the document's
  // arena, and how many chars, items or pairs it holds.
  const void* content_;
  std::size_t size_;
  int line_;
  Kind kind_;
  Tag tag_;
  bool plain_;
};

// One document: the owner of its nodes, which live in an arena that goes
// with it as a whole. Parse makes one; a writer makes one to build the nodes
// it emits.
class Document {
 public:
  Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  // The parsed document's root: nullptr for a stream without a document or
  // a document that is only a null scalar, and for a built document.
  const Node* root() const { return root_; }

  // A scalar with its text copied, as read: tag, style and line.
  const Node* Scalar(std::string_view text, Node::Tag tag, bool plain,
                     int line);
  // A sequence of these items, or a mapping of these keys and values
  // alternating (an even number of them), as read.
  const Node* Collection(Node::Kind kind, Node::Tag tag, int line,
                         std::span<const Node* const> children);

  // Nodes to be written. Texts and keys are copied.
  const Node* Text(std::string_view value);
  const Node* Bool(bool value);
  const Node* Int(std::int64_t value);
  const Node* Null();
  const Node* Sequence(std::span<const Node* const> items);
  const Node* Sequence(std::initializer_list<const Node*> items) {
    return Sequence(std::span(items.begin(), items.size()));
  }
  // A sequence of texts.
  const Node* Texts(std::span<const std::string> values);
  using KeyValue = std::pair<std::string_view, const Node*>;
  const Node* Mapping(std::span<const KeyValue> pairs);
  const Node* Mapping(std::initializer_list<KeyValue> pairs) {
    return Mapping(std::span(pairs.begin(), pairs.size()));
  }

 private:
  friend Result<Document> Parse(std::string_view text, const Limits& limits);

  // The arena's first block, when nothing tells its size: enough for a
  // record of a few dozen nodes.
  static constexpr std::size_t kFirstBlockBytes = 1024;

  explicit Document(std::size_t initial_bytes);
  // Uninitialized room for n objects of type T in the arena.
  template <class T>
  T* Allocate(std::size_t n) {
    return static_cast<T*>(Arena().allocate(n * sizeof(T), alignof(T)));
  }
  std::pmr::memory_resource& Arena();
  const Node* Make(Node::Kind kind, Node::Tag tag, bool plain, int line,
                   const void* content, std::size_t size);

  std::size_t initial_bytes_;
  std::unique_ptr<std::pmr::monotonic_buffer_resource> arena_;
  const Node* root_ = nullptr;
};

// Parses the first document of text. A stream without a document, or a
// document that is only a null scalar, gives a document whose root is
// nullptr. Errors read "yaml: line N: PROBLEM" and come at once for input
// beyond the limits. Aliases resolve to the anchored node (shared, never
// copied); an alias to an anchor that is not complete yet is an error, so
// cycles cannot form.
Result<Document> Parse(std::string_view text, const Limits& limits = {});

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

// A key of a mapping that decodes into a field of a record T, and how.
template <class T>
struct Field {
  std::string_view key;
  Result<void> (*decode)(const Node& value, T* out);
};

// The field of fields named key, or nullptr for a key not among them.
template <class T>
const Field<T>* FindField(std::span<const Field<T>> fields, std::string_view key) {
  for (const Field<T>& f : fields) {
    if (f.key == key) return &f;
  }
  return nullptr;
}

// Decodes a mapping into *out with ForEachKey: each key among fields by its
// field's decoder, other keys not at all.
template <class T>
Result<void> DecodeFields(const Node* node, std::span<const Field<T>> fields, T* out) {
  return ForEachKey(node, [&](std::string_view key, const Node& value) -> Result<void> {
    const Field<T>* f = FindField(fields, key);
    return f != nullptr ? f->decode(value, out) : Result<void>();
  });
}

// Writes the node as one document in block style with four-space
// indentation: keys in the given order, empty sequences as [], texts quoted
// whenever they would not read back as the same text, no document markers;
// nullptr as null.
Result<std::string> Emit(const Node* root);

}  // namespace bootwright::yaml
