// SPDX-License-Identifier: Apache-2.0
// The decoders: scalars, lists and mappings of a parsed tree into the values
// of our records, with an error naming the line for the wrong shape.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/quote.h"
#include "internal/yaml/yaml.h"
#include "internal/yaml/yaml_internal.h"

namespace bootwright::yaml {
namespace {

using detail::LineError;
using platform::Quote;
using detail::ParseBoolWord;
using detail::ParseInt64;
using detail::ParseWholeFloat;
using detail::Resolvable;

// Every decoder asks IsNull first, so an absent node or a null scalar gives empty text, false,
// zero, an empty list or no callbacks rather than an error. After that the node's kind is checked,
// and for booleans and integers Resolvable decides whether tag and style let the text count as
// that type before a parser sees it. Failures carry the node's line, and the output is written
// only on success. DecodeTextList is DecodeText run through ForEachItem, and callers can nest the
// ForEach functions likewise.
const char* KindName(const Node& node) {
  switch (node.kind()) {
    case Node::Kind::kSequence:
      return "a sequence";
    case Node::Kind::kMapping:
      return "a mapping";
    case Node::Kind::kScalar:
      break;
  }
  return "a scalar";
}

// A quoted scalar is described as quoted because that can be the whole reason for the failure: an
// untagged "true" in quotes is text and does not decode into a boolean.
Error CannotDecode(const Node& node, std::string_view into) {
  std::string what;
  if (node.kind() != Node::Kind::kScalar) {
    what = KindName(node);
  } else if (node.plain()) {
    what = Quote(node.value());
  } else {
    what = "the quoted " + Quote(node.value());
  }
  std::string problem = "cannot decode " + what + " into ";
  problem.append(into);
  return LineError(node.line(), problem);
}

}  // namespace

Result<void> DecodeText(const Node* node, std::string* out) {
  if (IsNull(node)) {
    out->clear();
    return {};
  }
  if (node->kind() != Node::Kind::kScalar) {
    return Fail(CannotDecode(*node, "text"));
  }
  *out = node->value();
  return {};
}

Result<void> DecodeBool(const Node* node, bool* out) {
  if (IsNull(node)) {
    *out = false;
    return {};
  }
  bool value;
  // The kind test must come first, so that value() is asked only of a scalar.
  if (node->kind() != Node::Kind::kScalar || !Resolvable(*node, Node::Tag::kBool) ||
      !ParseBoolWord(node->value(), &value)) {
    return Fail(CannotDecode(*node, "a boolean"));
  }
  *out = value;
  return {};
}

Result<void> DecodeInt64(const Node* node, std::int64_t* out) {
  if (IsNull(node)) {
    *out = 0;
    return {};
  }
  std::int64_t value;
  // ParseWholeFloat sees only what ParseInt64 refused: "3.0" gives 3 through it, while "010" is
  // already taken as octal 8.
  if (node->kind() != Node::Kind::kScalar || !Resolvable(*node, Node::Tag::kInt) ||
      !(ParseInt64(node->value(), &value) ||
        ParseWholeFloat(node->value(), &value))) {
    return Fail(CannotDecode(*node, "an integer"));
  }
  *out = value;
  return {};
}

Result<void> DecodeTextList(const Node* node, std::vector<std::string>* out) {
  std::vector<std::string> list;
  // Items gather in a local list, so a failing item leaves *out as it was.
  TRY(ForEachItem(node, [&](const Node& item) -> Result<void> {
    std::string text;
    TRY(DecodeText(&item, &text));
    list.push_back(std::move(text));
    return {};
  }));
  *out = std::move(list);
  return {};
}

Result<void> ForEachItem(const Node* node,
                         const std::function<Result<void>(const Node&)>& fn) {
  if (IsNull(node)) return {};
  if (node->kind() != Node::Kind::kSequence) {
    return Fail(LineError(node->line(), std::string("cannot decode ") +
                                          KindName(*node) + " into a list"));
  }
  for (const Node* item : node->items()) TRY(fn(*item));
  return {};
}

Result<void> ForEachKey(
    const Node* node,
    const std::function<Result<void>(std::string_view, const Node&)>& fn) {
  if (IsNull(node)) return {};
  if (node->kind() != Node::Kind::kMapping) {
    return Fail(LineError(node->line(), std::string("cannot decode ") +
                                          KindName(*node) + " into a mapping"));
  }
  for (const auto& [key, value] : node->pairs()) {
    // A collection used as a key is skipped with its value, without an error.
    if (key->kind() != Node::Kind::kScalar) continue;
    TRY(fn(key->value(), *value));
  }
  return {};
}

}  // namespace bootwright::yaml
