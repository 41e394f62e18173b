// SPDX-License-Identifier: Apache-2.0
// The reader: libyaml's event stream into a node tree, with the input limits
// (bytes, nesting depth, nodes, what aliases add) enforced while parsing, so
// that input beyond them fails at once.
#include <yaml.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/platform/quote.h"
#include "internal/yaml/yaml.h"
#include "internal/yaml/yaml_internal.h"

namespace bootwright::yaml {
namespace {

using detail::LineError;
using platform::Quote;

// libyaml hands the reader at most this many bytes at a time, so that the
// nesting check in ReadChunk runs often enough. The scanner must see a whole
// run of flow indicators before it can emit the first token of it, and it
// walks its stack of possible simple keys for every token, so a run of "["
// costs time quadratic in its length; with this chunk size the run is cut
// short a few hundred levels past the limit.
constexpr std::size_t kChunkBytes = 512;

std::string DepthProblem(int max_depth) {
  return "nesting deeper than " + std::to_string(max_depth) + " levels";
}

// Owns a libyaml parser and feeds it the text in small chunks.
struct Reader {
  yaml_parser_t parser;
  std::string_view text;
  std::size_t pos = 0;
  int max_depth = 0;
  bool too_deep = false;
  int too_deep_line = 0;

  Reader(std::string_view t, int depth) : text(t), max_depth(depth) {
    yaml_parser_initialize(&parser);
    yaml_parser_set_input(&parser, &Reader::ReadChunk, this);
  }
  ~Reader() { yaml_parser_delete(&parser); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Before each chunk: how deep the scanner already is. Every open flow
  // collection and every block indentation level becomes a collection
  // start event, so this never exceeds the depth the events will reach; it
  // only notices deep input before the scanner lets the first event out.
  // flow_level and indents are scanner state that libyaml's header exposes
  // as members of yaml_parser_t; the API offers no other way to see them.
  static int ReadChunk(void* data, unsigned char* buffer, size_t size,
                       size_t* size_read) {
    auto* r = static_cast<Reader*>(data);
    long depth = r->parser.flow_level +
                 (r->parser.indents.top - r->parser.indents.start);
    if (depth > r->max_depth) {
      r->too_deep = true;
      r->too_deep_line = static_cast<int>(r->parser.mark.line) + 1;
      return 0;
    }
    std::size_t n = std::min({size, kChunkBytes, r->text.size() - r->pos});
    std::memcpy(buffer, r->text.data() + r->pos, n);
    r->pos += n;
    *size_read = n;
    return 1;
  }

  Error ParserError() const {
    if (too_deep) return LineError(too_deep_line, DepthProblem(max_depth));
    const char* problem =
        parser.problem != nullptr ? parser.problem : "unknown problem";
    int line;
    if (parser.error == YAML_READER_ERROR) {
      // Reader errors carry a byte offset, not a mark.
      std::size_t end = std::min(parser.problem_offset, text.size());
      line = 1 + static_cast<int>(std::count(text.begin(),
                                             text.begin() + end, '\n'));
    } else {
      line = static_cast<int>(parser.problem_mark.line) + 1;
    }
    return LineError(line, problem);
  }
};

struct Event {
  yaml_event_t e;
  Event() { std::memset(&e, 0, sizeof e); }
  ~Event() { yaml_event_delete(&e); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
};

// What an anchor stands for. A null node marks an anchored collection that
// is still open.
struct Anchored {
  const Node* node = nullptr;
  int height = 0;        // nesting levels inside the node, aliases included
  std::size_t cost = 0;  // size of the node with every alias expanded
  std::size_t nodes = 0;  // nodes in it with every alias expanded
};

// A scalar key of an open mapping: its text, held by the key node, and the
// line where the key stands.
struct SeenKey {
  std::string_view text;
  int line;
};

// An open collection: what its node will be made of when it ends.
struct Frame {
  Node::Kind kind;
  Node::Tag tag;
  int line;
  std::string anchor;
  int height = 1;
  std::size_t cost_at_start = 0;
  std::size_t nodes_at_start = 0;
  std::size_t children_start = 0;  // where its children begin in children_
  // Mappings: where their keys begin in Builder::keys_, and past
  // Builder::kScannedKeys keys an index of them by text.
  std::size_t keys_start = 0;
  std::unordered_map<std::string_view, int> key_index;
};

// Builds the node tree of the first document from the event stream.
//
// Aliases share the anchored node, so a small document can stand for a huge
// tree ("billion laughs"), and the record decoders would copy every shared
// node once per reference (a list of a thousand aliases to an entry holding
// a thousand aliases gives a million records). Three measures keep any walk
// of the result, and anything built from it, bounded by the input limits:
// the input and what aliases add when counted as copies of their nodes may
// not exceed max_bytes together (each node counting its text plus
// kNodeCost, about the fewest bytes a node takes to write); the nodes,
// counted the same way, may not exceed max_nodes; and nesting depth is
// counted through aliases too, which also bounds the recursion of any walk
// of the tree.
//
// The nodes go into the document's arena, each made whole once its content
// is known: a scalar at once, a collection when it ends.
class Builder {
 public:
  static constexpr std::size_t kNodeCost = 3;
  // A mapping of up to this many keys finds a duplicate by a scan, which
  // for the few keys of a record costs less than hashing; a larger one
  // through an index, so that a mapping of many keys stays linear.
  static constexpr std::size_t kScannedKeys = 16;

  Builder(Reader& reader, const Limits& limits, Document& doc)
      : reader_(reader),
        doc_(doc),
        max_depth_(limits.max_depth),
        max_bytes_(limits.max_bytes),
        // The input and what its aliases add, together, within max_bytes.
        max_alias_cost_(limits.max_bytes -
                        std::min(limits.max_bytes, reader.text.size())),
        max_nodes_(limits.max_nodes) {}

  // The nodes counted so far, aliases as copies of their nodes.
  std::size_t nodes() const { return nodes_; }

  Result<const Node*> Run() {
    for (;;) {
      Event ev;
      if (!yaml_parser_parse(&reader_.parser, &ev.e)) {
        return Fail(reader_.ParserError());
      }
      const yaml_event_t& e = ev.e;
      int line = static_cast<int>(e.start_mark.line) + 1;
      switch (e.type) {
        case YAML_STREAM_END_EVENT:
          return root_;
        case YAML_DOCUMENT_END_EVENT:
          // Only the first document counts; the rest is never read.
          return root_;
        case YAML_ALIAS_EVENT:
          TRY(Alias(reinterpret_cast<const char*>(e.data.alias.anchor),
                    line));
          break;
        case YAML_SCALAR_EVENT:
          TRY(Scalar(e, line));
          break;
        case YAML_SEQUENCE_START_EVENT:
          TRY(Start(Node::Kind::kSequence, e.data.sequence_start.anchor,
                    e.data.sequence_start.tag, line));
          break;
        case YAML_MAPPING_START_EVENT:
          TRY(Start(Node::Kind::kMapping, e.data.mapping_start.anchor,
                    e.data.mapping_start.tag, line));
          break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
          TRY(End());
          break;
        default:
          break;
      }
    }
  }

 private:
  Result<void> AddNodes(std::size_t n, int line) {
    if (n > max_nodes_ - nodes_) {
      return Fail(LineError(line, "document has more than " +
                                      std::to_string(max_nodes_) + " nodes"));
    }
    nodes_ += n;
    return {};
  }

  Result<void> AddAliasCost(std::size_t n, int line) {
    if (n > max_alias_cost_ - alias_cost_) {
      return Fail(LineError(line, "aliases expand the document beyond " +
                                      std::to_string(max_bytes_) +
                                      " bytes"));
    }
    alias_cost_ += n;
    cost_ += n;
    return {};
  }

  Result<void> Scalar(const yaml_event_t& e, int line) {
    TRY(AddNodes(1, line));
    const Node* node = doc_.Scalar(
        std::string_view(reinterpret_cast<const char*>(e.data.scalar.value),
                         e.data.scalar.length),
        detail::TagNamed(reinterpret_cast<const char*>(e.data.scalar.tag)),
        e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE, line);
    std::size_t cost = e.data.scalar.length + kNodeCost;
    cost_ += cost;
    if (e.data.scalar.anchor != nullptr) {
      anchors_[reinterpret_cast<const char*>(e.data.scalar.anchor)] =
          Anchored{node, 0, cost, 1};
    }
    return Place(node, 0, line);
  }

  Result<void> Alias(const char* name, int line) {
    auto it = anchors_.find(name);
    if (it == anchors_.end()) {
      return Fail(LineError(
          line, "unknown anchor " + Quote(name) + " referenced"));
    }
    if (it->second.node == nullptr) {
      return Fail(LineError(line, "anchor " + Quote(name) +
                                      " referenced inside its own node"));
    }
    Anchored a = it->second;
    if (static_cast<long>(stack_.size()) + a.height > max_depth_) {
      return Fail(LineError(line, DepthProblem(max_depth_)));
    }
    TRY(AddNodes(a.nodes, line));
    TRY(AddAliasCost(a.cost, line));
    return Place(a.node, a.height, line);
  }

  Result<void> Start(Node::Kind kind, const yaml_char_t* anchor,
                     const yaml_char_t* tag, int line) {
    if (static_cast<long>(stack_.size()) + 1 > max_depth_) {
      return Fail(LineError(line, DepthProblem(max_depth_)));
    }
    const std::size_t nodes_at_start = nodes_;
    TRY(AddNodes(1, line));
    Frame f;
    f.kind = kind;
    f.tag = detail::TagNamed(reinterpret_cast<const char*>(tag));
    f.line = line;
    f.cost_at_start = cost_;
    f.nodes_at_start = nodes_at_start;
    f.keys_start = keys_.size();
    f.children_start = children_.size();
    cost_ += kNodeCost;
    if (anchor != nullptr) {
      f.anchor = reinterpret_cast<const char*>(anchor);
      // A later definition of the same name replaces the earlier one from
      // here on; until this node is complete an alias to it is an error.
      anchors_[f.anchor] = Anchored{};
    }
    stack_.push_back(std::move(f));
    return {};
  }

  Result<void> End() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    keys_.resize(f.keys_start);
    // The children go into the node at their final size: a tree holds no
    // spare capacity.
    const Node* node = doc_.Collection(
        f.kind, f.tag, f.line,
        std::span(children_).subspan(f.children_start));
    children_.resize(f.children_start);
    if (!f.anchor.empty()) {
      anchors_[f.anchor] = Anchored{node, f.height, cost_ - f.cost_at_start,
                                    nodes_ - f.nodes_at_start};
    }
    return Place(node, f.height, f.line);
  }

  // Puts a complete node into the open collection, or makes it the root.
  Result<void> Place(const Node* node, int height, int line) {
    if (stack_.empty()) {
      root_ = node;
      return {};
    }
    Frame& parent = stack_.back();
    parent.height = std::max(parent.height, height + 1);
    // A mapping's children alternate between key and value.
    if (parent.kind == Node::Kind::kMapping &&
        (children_.size() - parent.children_start) % 2 == 0 &&
        node->kind() == Node::Kind::kScalar) {
      if (int first = KeySeen(parent, node->value(), line); first != 0) {
        return Fail(LineError(line, "mapping key " + Quote(node->value()) +
                                        " already defined at line " +
                                        std::to_string(first)));
      }
    }
    children_.push_back(node);
    return {};
  }

  // The line where key was defined before in the innermost open mapping f,
  // or 0 when it is new there; then it is recorded at line.
  int KeySeen(Frame& f, std::string_view key, int line) {
    const std::size_t count = keys_.size() - f.keys_start;
    if (count < kScannedKeys) {
      for (std::size_t i = f.keys_start; i < keys_.size(); ++i) {
        if (keys_[i].text == key) return keys_[i].line;
      }
      keys_.push_back({key, line});
      if (count + 1 == kScannedKeys) {
        for (std::size_t i = f.keys_start; i < keys_.size(); ++i) {
          f.key_index.emplace(keys_[i].text, keys_[i].line);
        }
      }
      return 0;
    }
    auto [it, fresh] = f.key_index.emplace(key, line);
    return fresh ? 0 : it->second;
  }

  Reader& reader_;
  Document& doc_;
  int max_depth_;
  std::size_t max_bytes_;
  std::size_t max_alias_cost_;
  std::size_t alias_cost_ = 0;  // what aliases added
  std::size_t cost_ = 0;        // the whole document, aliases expanded
  std::size_t max_nodes_;
  std::size_t nodes_ = 0;       // likewise
  std::vector<Frame> stack_;
  std::vector<const Node*> children_;  // the open collections' complete children
  std::vector<SeenKey> keys_;  // the open mappings' keys, innermost last
  std::unordered_map<std::string, Anchored> anchors_;
  const Node* root_ = nullptr;
};

}  // namespace

Result<void> CheckSize(std::size_t size, const Limits& limits) {
  if (size > limits.max_bytes) {
    return Fail("yaml: input of " + std::to_string(size) +
                " bytes is larger than the limit of " +
                std::to_string(limits.max_bytes) + " bytes");
  }
  return {};
}

namespace detail {

Result<const Node*> Read(std::string_view text, const Limits& limits,
                         Document& doc, Progress* progress) {
  if (progress != nullptr) *progress = {};
  TRY(CheckSize(text.size(), limits));
  Reader reader(text, limits.max_depth);
  Builder builder(reader, limits, doc);
  Result<const Node*> root = builder.Run();
  if (progress != nullptr) *progress = {reader.pos, builder.nodes()};
  return root;
}

}  // namespace detail

Result<Document> Parse(std::string_view text, const Limits& limits) {
  // A tree takes about as many bytes as the text it is read from, or more.
  Document doc(std::max(Document::kFirstBlockBytes, text.size()));
  const Node* root = TRY(detail::Read(text, limits, doc, nullptr));
  if (!IsNull(root)) doc.root_ = root;
  return doc;
}

}  // namespace bootwright::yaml
