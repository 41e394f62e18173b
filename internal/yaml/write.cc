// SPDX-License-Identifier: Apache-2.0
// The writer: a node tree as one block-style YAML document, through
// libyaml's emitter.
#include <yaml.h>

#include <string>
#include <string_view>

#include "internal/yaml/yaml.h"
#include "internal/yaml/yaml_internal.h"

namespace bootwright::yaml {
namespace {

// libyaml calls this with each piece of output. data is the string given to
// yaml_emitter_set_output, and returning 1 tells the emitter that the write succeeded; 0 would
// make it fail.
int WriteString(void* data, unsigned char* buffer, size_t size) {
  static_cast<std::string*>(data)->append(reinterpret_cast<char*>(buffer),
                                          size);
  return 1;
}

// Wraps one emitter for one document. Events must reach it in order: stream start, document start,
// the nodes, document end, stream end.
class Writer {
 public:
  // Keeps the pointer to out inside the emitter, so the string must outlive the writer.
  explicit Writer(std::string* out) {
    yaml_emitter_initialize(&emitter_);
    yaml_emitter_set_output(&emitter_, &WriteString, out);
    yaml_emitter_set_indent(&emitter_, 4);
    // A negative width means no limit, so long texts are not folded over several lines.
    yaml_emitter_set_width(&emitter_, -1);
    // Lets printable non-ASCII characters through as they are; without it "é" would come out as an
    // escape.
    yaml_emitter_set_unicode(&emitter_, 1);
    yaml_emitter_set_break(&emitter_, YAML_LN_BREAK);
  }
  ~Writer() { yaml_emitter_delete(&emitter_); }
  // The emitter owns buffers that the destructor frees, so a copy would free them twice.
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  Result<void> WriteDocument(const Node* root) {
    yaml_event_t e;
    yaml_stream_start_event_initialize(&e, YAML_UTF8_ENCODING);
    TRY(Emit(&e));
    // The last argument marks the start as implicit, which leaves out "---"; the document end
    // below does the same for "...".
    yaml_document_start_event_initialize(&e, nullptr, nullptr, nullptr, 1);
    TRY(Emit(&e));
    TRY(Write(root));
    yaml_document_end_event_initialize(&e, 1);
    TRY(Emit(&e));
    yaml_stream_end_event_initialize(&e);
    TRY(Emit(&e));
    // Output is buffered, so the flush hands over what WriteString has not yet received.
    if (!yaml_emitter_flush(&emitter_)) return Fail(Problem());
    return {};
  }

 private:
  Error Problem() const {
    return Error(std::string("yaml: ") + (emitter_.problem != nullptr
                                              ? emitter_.problem
                                              : "cannot write the document"));
  }

  // yaml_emitter_emit takes ownership of the event in every case.
  Result<void> Emit(yaml_event_t* e) {
    if (!yaml_emitter_emit(&emitter_, e)) return Fail(Problem());
    return {};
  }

  // The two 1s let the tag be left out for both plain and quoted text; without them libyaml
  // refuses a scalar that has no tag. The size is passed along because a string_view need not end
  // in NUL.
  Result<void> Scalar(std::string_view value, yaml_scalar_style_t style) {
    yaml_event_t e;
    // Fails only for text that is not valid UTF-8 (or without memory).
    if (!yaml_scalar_event_initialize(
            &e, nullptr, nullptr,
            reinterpret_cast<yaml_char_t*>(const_cast<char*>(value.data())),
            static_cast<int>(value.size()), 1, 1, style)) {
      return Fail(Error("yaml: cannot write text that is not valid UTF-8"));
    }
    return Emit(&e);
  }

  // Recurses through Collection, so the depth of the tree is the depth of the call stack.
  Result<void> Write(const Node* node) {
    if (node == nullptr) return Scalar("null", YAML_PLAIN_SCALAR_STYLE);
    switch (node->kind()) {
      case Node::Kind::kScalar: {
        yaml_scalar_style_t style;
        if (node->tag() == Node::Tag::kStr) {
          // libyaml picks plain when it can and quotes by itself otherwise
          // (leading spaces, line breaks, indicators, control characters).
          style = detail::NeedsQuotes(node->value())
                      ? YAML_DOUBLE_QUOTED_SCALAR_STYLE
                      : YAML_ANY_SCALAR_STYLE;
        } else if (node->tag() != Node::Tag::kNone || node->plain()) {
          // Quotes would turn a boolean, number or null into text, so these stay plain.
          style = YAML_PLAIN_SCALAR_STYLE;
        } else {
          // An untagged scalar that was read in quotes keeps them: "1000" must not come back as a
          // number.
          style = YAML_DOUBLE_QUOTED_SCALAR_STYLE;
        }
        return Scalar(node->value(), style);
      }
      case Node::Kind::kSequence:
      case Node::Kind::kMapping:
        return Collection(*node);
    }
    return {};
  }

  // A sequence or mapping: in block style, or as [] or {} when empty.
  Result<void> Collection(const Node& node) {
    const bool sequence = node.kind() == Node::Kind::kSequence;
    yaml_event_t e;
    if (sequence) {
      yaml_sequence_start_event_initialize(
          &e, nullptr, nullptr, 1,
          node.items().empty() ? YAML_FLOW_SEQUENCE_STYLE
                             : YAML_BLOCK_SEQUENCE_STYLE);
    } else {
      yaml_mapping_start_event_initialize(
          &e, nullptr, nullptr, 1,
          node.pairs().empty() ? YAML_FLOW_MAPPING_STYLE
                             : YAML_BLOCK_MAPPING_STYLE);
    }
    TRY(Emit(&e));
    // items() is empty for a mapping and pairs() for a sequence, so at most one of the two loops
    // has work.
    for (const Node* item : node.items()) TRY(Write(item));
    for (const auto& [key, value] : node.pairs()) {
      // The emitter tells keys from values by their position alone, so the two must alternate.
      TRY(Write(key));
      TRY(Write(value));
    }
    if (sequence) {
      yaml_sequence_end_event_initialize(&e);
    } else {
      yaml_mapping_end_event_initialize(&e);
    }
    return Emit(&e);
  }

  yaml_emitter_t emitter_;
};

}  // namespace

Result<std::string> Emit(const Node* root) {
  std::string out;
  Writer writer(&out);
  // WriteDocument flushes before it succeeds, so out is complete here; on an error the partial
  // text is dropped.
  TRY(writer.WriteDocument(root));
  return out;
}

}  // namespace bootwright::yaml
