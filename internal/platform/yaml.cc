// SPDX-License-Identifier: Apache-2.0
#include "internal/platform/yaml.h"

#include <yaml.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "internal/platform/quote.h"

namespace bootwright::platform::yaml {
namespace {

constexpr char kStrTag[] = "tag:yaml.org,2002:str";
constexpr char kBoolTag[] = "tag:yaml.org,2002:bool";
constexpr char kIntTag[] = "tag:yaml.org,2002:int";
constexpr char kNullTag[] = "tag:yaml.org,2002:null";

// libyaml hands the reader at most this many bytes at a time, so that the
// nesting check in ReadChunk runs often enough. The scanner must see a whole
// run of flow indicators before it can emit the first token of it, and it
// walks its stack of possible simple keys for every token, so a run of "["
// costs time quadratic in its length; with this chunk size the run is cut
// short a few hundred levels past the limit.
constexpr std::size_t kChunkBytes = 512;

Error LineError(int line, std::string_view problem) {
  std::string message = "yaml: ";
  if (line > 0) message += "line " + std::to_string(line) + ": ";
  message.append(problem);
  return Error(std::move(message));
}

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
  NodePtr node;
  int height = 0;        // nesting levels inside the node, aliases included
  std::size_t cost = 0;  // size of the node with every alias expanded
  std::size_t nodes = 0;  // nodes in it with every alias expanded
};

// An open collection.
struct Frame {
  std::shared_ptr<Node> node;
  std::string anchor;
  int height = 1;
  std::size_t cost_at_start = 0;
  std::size_t nodes_at_start = 0;
  NodePtr key;                                   // mappings: awaiting value
  std::unordered_map<std::string, int> key_lines;  // mappings: seen keys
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
// counted through aliases too, which also bounds the recursion of the
// nodes' destructors.
class Builder {
 public:
  static constexpr std::size_t kNodeCost = 3;

  Builder(Reader& reader, const Limits& limits)
      : reader_(reader),
        max_depth_(limits.max_depth),
        max_bytes_(limits.max_bytes),
        // The input and what its aliases add, together, within max_bytes.
        max_alias_cost_(limits.max_bytes -
                        std::min(limits.max_bytes, reader.text.size())),
        max_nodes_(limits.max_nodes) {}

  Result<NodePtr> Run() {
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
    auto node = std::make_shared<Node>();
    node->kind = Node::Kind::kScalar;
    node->value.assign(reinterpret_cast<const char*>(e.data.scalar.value),
                       e.data.scalar.length);
    node->plain = e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
    if (e.data.scalar.tag != nullptr) {
      node->tag = reinterpret_cast<const char*>(e.data.scalar.tag);
    }
    node->line = line;
    std::size_t cost = node->value.size() + kNodeCost;
    cost_ += cost;
    if (e.data.scalar.anchor != nullptr) {
      anchors_[reinterpret_cast<const char*>(e.data.scalar.anchor)] =
          Anchored{node, 0, cost, 1};
    }
    return Place(std::move(node), 0, line);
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
    f.node = std::make_shared<Node>();
    f.node->kind = kind;
    f.node->line = line;
    if (tag != nullptr) f.node->tag = reinterpret_cast<const char*>(tag);
    f.cost_at_start = cost_;
    f.nodes_at_start = nodes_at_start;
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
    if (!f.anchor.empty()) {
      anchors_[f.anchor] = Anchored{f.node, f.height, cost_ - f.cost_at_start,
                                    nodes_ - f.nodes_at_start};
    }
    int line = f.node->line;
    return Place(std::move(f.node), f.height, line);
  }

  // Puts a complete node into the open collection, or makes it the root.
  Result<void> Place(NodePtr node, int height, int line) {
    if (stack_.empty()) {
      root_ = std::move(node);
      return {};
    }
    Frame& parent = stack_.back();
    parent.height = std::max(parent.height, height + 1);
    if (parent.node->kind == Node::Kind::kSequence) {
      parent.node->items.push_back(std::move(node));
      return {};
    }
    if (parent.key == nullptr) {
      if (node->kind == Node::Kind::kScalar) {
        auto [it, fresh] = parent.key_lines.emplace(node->value, line);
        if (!fresh) {
          return Fail(LineError(line, "mapping key " + Quote(node->value) +
                                          " already defined at line " +
                                          std::to_string(it->second)));
        }
      }
      parent.key = std::move(node);
      return {};
    }
    parent.node->pairs.emplace_back(std::move(parent.key), std::move(node));
    parent.key = nullptr;
    return {};
  }

  Reader& reader_;
  int max_depth_;
  std::size_t max_bytes_;
  std::size_t max_alias_cost_;
  std::size_t alias_cost_ = 0;  // what aliases added
  std::size_t cost_ = 0;        // the whole document, aliases expanded
  std::size_t max_nodes_;
  std::size_t nodes_ = 0;       // likewise
  std::vector<Frame> stack_;
  std::unordered_map<std::string, Anchored> anchors_;
  NodePtr root_;
};

// --- Decoding -------------------------------------------------------------

const char* KindName(const Node& node) {
  switch (node.kind) {
    case Node::Kind::kSequence:
      return "a sequence";
    case Node::Kind::kMapping:
      return "a mapping";
    case Node::Kind::kScalar:
      break;
  }
  return "a scalar";
}

Error CannotDecode(const Node& node, std::string_view into) {
  std::string what;
  if (node.kind != Node::Kind::kScalar) {
    what = KindName(node);
  } else if (node.plain) {
    what = Quote(node.value);
  } else {
    what = "the quoted " + Quote(node.value);
  }
  std::string problem = "cannot decode " + what + " into ";
  problem.append(into);
  return LineError(node.line, problem);
}

// Whether a scalar may be read as the given type: an explicit tag must name
// it; without a tag only a plain scalar resolves to anything but text.
bool Resolvable(const Node& node, const char* type_tag) {
  if (!node.tag.empty()) return node.tag == type_tag;
  return node.plain;
}

bool ParseBoolWord(std::string_view s, bool* out) {
  static constexpr std::string_view kTrue[] = {
      "true", "True", "TRUE", "y", "Y", "yes", "Yes", "YES", "on", "On", "ON"};
  static constexpr std::string_view kFalse[] = {"false", "False", "FALSE",
                                                "n",     "N",     "no",
                                                "No",    "NO",    "off",
                                                "Off",   "OFF"};
  for (std::string_view w : kTrue) {
    if (s == w) return *out = true, true;
  }
  for (std::string_view w : kFalse) {
    if (s == w) return *out = false, true;
  }
  return false;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

// Underscores only between digits (a base prefix counts as a digit), as in
// Go's integer literals.
bool UnderscoresOK(std::string_view s) {
  char saw = '^';
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// Go's strconv.ParseInt(s, 0, 64): optional sign, then 0x/0o/0b or a
// leading 0 (octal) or decimal digits, underscores between digits.
bool ParseInt64(std::string_view s, std::int64_t* out) {
  if (s.empty()) return false;
  std::string_view whole = s;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
    if (s.empty()) return false;
  }
  unsigned base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && Lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  const std::uint64_t cutoff =
      negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t n = 0;
  bool underscores = false;
  for (char c : s) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      d = Lower(c) - 'a' + 10;
    } else {
      return false;
    }
    if (d >= base) return false;
    if (n > (cutoff - d) / base) return false;  // out of range
    n = n * base + d;
  }
  if (underscores && !UnderscoresOK(whole)) return false;
  *out = negative ? static_cast<std::int64_t>(0 - n)
                  : static_cast<std::int64_t>(n);
  return true;
}

// A whole number written as a float: "1.0", "-3.00".
bool ParseWholeFloat(std::string_view s, std::int64_t* out) {
  std::size_t dot = s.find('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view ip = s.substr(0, dot), frac = s.substr(dot + 1);
  if (frac.empty() || frac.find_first_not_of('0') != std::string_view::npos) {
    return false;
  }
  std::string_view digits = ip;
  if (digits[0] == '+' || digits[0] == '-') digits.remove_prefix(1);
  if (digits.empty() ||
      digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  // Decimal even with a leading zero.
  std::string normalized(ip.substr(0, ip.size() - digits.size()));
  std::size_t nz = digits.find_first_not_of('0');
  normalized.append(nz == std::string_view::npos ? "0" : digits.substr(nz));
  return ParseInt64(normalized, out);
}

// --- Writing ----------------------------------------------------------------

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// [0-9][0-9_]* with the given extra digit set, at least one character.
std::size_t SkipDigits(std::string_view s, std::size_t i,
                       std::string_view extra = "_") {
  while (i < s.size() && (IsDigit(s[i]) || extra.find(s[i]) != extra.npos)) {
    ++i;
  }
  return i;
}

// Whether s reads as a number under YAML 1.1 or 1.2 (or the looser forms
// of common YAML libraries): integers in any base, floats, sexagesimal
// numbers, .inf and .nan.
bool LooksNumeric(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::string_view rest = s.substr(i);
  if (rest == ".inf" || rest == ".Inf" || rest == ".INF" || rest == ".nan" ||
      rest == ".NaN" || rest == ".NAN") {
    return true;
  }
  if (rest.size() >= 3 && rest[0] == '0') {
    char b = Lower(rest[1]);
    std::string_view set = b == 'x'   ? "0123456789abcdefABCDEF_"
                           : b == 'o' ? "01234567_"
                           : b == 'b' ? "01_"
                                      : "";
    if (!set.empty()) {
      return rest.substr(2).find_first_not_of(set) == std::string_view::npos;
    }
  }
  // Mantissa: digits, optional ":" groups, optional fraction.
  std::size_t j = 0;
  std::size_t int_end = SkipDigits(rest, 0);
  bool int_digits = int_end > 0 && rest.find_first_of("0123456789") < int_end;
  j = int_end;
  while (int_digits && j < rest.size() && rest[j] == ':') {
    std::size_t k = SkipDigits(rest, j + 1, "");
    if (k == j + 1) return false;
    j = k;
  }
  bool frac_digits = false;
  if (j < rest.size() && rest[j] == '.') {
    std::size_t k = SkipDigits(rest, j + 1);
    frac_digits = rest.substr(j + 1, k - j - 1).find_first_of("0123456789") !=
                  std::string_view::npos;
    j = k;
  }
  if (!int_digits && !frac_digits) return false;
  if (j < rest.size() && (rest[j] == 'e' || rest[j] == 'E')) {
    ++j;
    if (j < rest.size() && (rest[j] == '+' || rest[j] == '-')) ++j;
    std::size_t k = SkipDigits(rest, j, "");
    if (k == j) return false;
    j = k;
  }
  return j == rest.size();
}

// Whether a plain scalar with this text would be read back as something
// other than the same text: null, a boolean, a number, a timestamp, or one
// of the special keys of YAML 1.1.
bool NeedsQuotes(std::string_view s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL" ||
      s == "<<" || s == "=") {
    return true;
  }
  bool b;
  if (ParseBoolWord(s, &b)) return true;
  if (LooksNumeric(s)) return true;
  // Timestamps begin with a date: YYYY-M-D.
  if (s.size() >= 8 && IsDigit(s[0]) && IsDigit(s[1]) && IsDigit(s[2]) &&
      IsDigit(s[3]) && s[4] == '-' && IsDigit(s[5])) {
    return true;
  }
  return false;
}

int WriteString(void* data, unsigned char* buffer, size_t size) {
  static_cast<std::string*>(data)->append(reinterpret_cast<char*>(buffer),
                                          size);
  return 1;
}

class Writer {
 public:
  explicit Writer(std::string* out) {
    yaml_emitter_initialize(&emitter_);
    yaml_emitter_set_output(&emitter_, &WriteString, out);
    yaml_emitter_set_indent(&emitter_, 4);
    yaml_emitter_set_width(&emitter_, -1);
    yaml_emitter_set_unicode(&emitter_, 1);
    yaml_emitter_set_break(&emitter_, YAML_LN_BREAK);
  }
  ~Writer() { yaml_emitter_delete(&emitter_); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  Result<void> Document(const Node* root) {
    yaml_event_t e;
    yaml_stream_start_event_initialize(&e, YAML_UTF8_ENCODING);
    TRY(Emit(&e));
    yaml_document_start_event_initialize(&e, nullptr, nullptr, nullptr, 1);
    TRY(Emit(&e));
    TRY(Write(root));
    yaml_document_end_event_initialize(&e, 1);
    TRY(Emit(&e));
    yaml_stream_end_event_initialize(&e);
    TRY(Emit(&e));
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

  Result<void> Write(const Node* node) {
    if (node == nullptr) return Scalar("null", YAML_PLAIN_SCALAR_STYLE);
    switch (node->kind) {
      case Node::Kind::kScalar: {
        yaml_scalar_style_t style;
        if (node->tag == kStrTag) {
          // libyaml picks plain when it can and quotes by itself otherwise
          // (leading spaces, line breaks, indicators, control characters).
          style = NeedsQuotes(node->value) ? YAML_DOUBLE_QUOTED_SCALAR_STYLE
                                           : YAML_ANY_SCALAR_STYLE;
        } else if (!node->tag.empty() || node->plain) {
          style = YAML_PLAIN_SCALAR_STYLE;
        } else {
          style = YAML_DOUBLE_QUOTED_SCALAR_STYLE;
        }
        return Scalar(node->value, style);
      }
      case Node::Kind::kSequence: {
        yaml_event_t e;
        yaml_sequence_start_event_initialize(
            &e, nullptr, nullptr, 1,
            node->items.empty() ? YAML_FLOW_SEQUENCE_STYLE
                                : YAML_BLOCK_SEQUENCE_STYLE);
        TRY(Emit(&e));
        for (const NodePtr& item : node->items) TRY(Write(item.get()));
        yaml_sequence_end_event_initialize(&e);
        return Emit(&e);
      }
      case Node::Kind::kMapping: {
        yaml_event_t e;
        yaml_mapping_start_event_initialize(
            &e, nullptr, nullptr, 1,
            node->pairs.empty() ? YAML_FLOW_MAPPING_STYLE
                                : YAML_BLOCK_MAPPING_STYLE);
        TRY(Emit(&e));
        for (const auto& [key, value] : node->pairs) {
          TRY(Write(key.get()));
          TRY(Write(value.get()));
        }
        yaml_mapping_end_event_initialize(&e);
        return Emit(&e);
      }
    }
    return {};
  }

  yaml_emitter_t emitter_;
};

NodePtr MakeScalar(std::string value, const char* tag) {
  auto n = std::make_shared<Node>();
  n->kind = Node::Kind::kScalar;
  n->value = std::move(value);
  n->tag = tag;
  return n;
}

}  // namespace

Result<void> CheckSize(std::size_t size, const Limits& limits) {
  if (size > limits.max_bytes) {
    return Fail("yaml: input of " + std::to_string(size) +
                " bytes is larger than the limit of " +
                std::to_string(limits.max_bytes) + " bytes");
  }
  return {};
}

Result<NodePtr> Parse(std::string_view text, const Limits& limits) {
  TRY(CheckSize(text.size(), limits));
  Reader reader(text, limits.max_depth);
  Builder builder(reader, limits);
  NodePtr root = TRY(builder.Run());
  if (root != nullptr && IsNull(root.get())) return NodePtr();
  return root;
}

bool IsNull(const Node* node) {
  if (node == nullptr) return true;
  if (node->kind != Node::Kind::kScalar) return false;
  if (!node->tag.empty()) return node->tag == kNullTag;
  if (!node->plain) return false;
  const std::string& v = node->value;
  return v.empty() || v == "~" || v == "null" || v == "Null" || v == "NULL";
}

Result<void> DecodeText(const Node* node, std::string* out) {
  if (IsNull(node)) {
    out->clear();
    return {};
  }
  if (node->kind != Node::Kind::kScalar) {
    return Fail(CannotDecode(*node, "text"));
  }
  *out = node->value;
  return {};
}

Result<void> DecodeBool(const Node* node, bool* out) {
  if (IsNull(node)) {
    *out = false;
    return {};
  }
  bool value;
  if (node->kind != Node::Kind::kScalar || !Resolvable(*node, kBoolTag) ||
      !ParseBoolWord(node->value, &value)) {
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
  if (node->kind != Node::Kind::kScalar || !Resolvable(*node, kIntTag) ||
      !(ParseInt64(node->value, &value) ||
        ParseWholeFloat(node->value, &value))) {
    return Fail(CannotDecode(*node, "an integer"));
  }
  *out = value;
  return {};
}

Result<void> DecodeTextList(const Node* node, std::vector<std::string>* out) {
  std::vector<std::string> list;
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
  if (node->kind != Node::Kind::kSequence) {
    return Fail(LineError(node->line, std::string("cannot decode ") +
                                          KindName(*node) + " into a list"));
  }
  for (const NodePtr& item : node->items) TRY(fn(*item));
  return {};
}

Result<void> ForEachKey(
    const Node* node,
    const std::function<Result<void>(std::string_view, const Node&)>& fn) {
  if (IsNull(node)) return {};
  if (node->kind != Node::Kind::kMapping) {
    return Fail(LineError(node->line, std::string("cannot decode ") +
                                          KindName(*node) + " into a mapping"));
  }
  for (const auto& [key, value] : node->pairs) {
    if (key->kind != Node::Kind::kScalar) continue;
    TRY(fn(key->value, *value));
  }
  return {};
}

NodePtr Text(std::string value) { return MakeScalar(std::move(value), kStrTag); }

NodePtr Bool(bool value) { return MakeScalar(value ? "true" : "false", kBoolTag); }

NodePtr Int(std::int64_t value) {
  return MakeScalar(std::to_string(value), kIntTag);
}

NodePtr Null() { return MakeScalar("null", kNullTag); }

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

Result<std::string> Emit(const NodePtr& root) {
  std::string out;
  Writer writer(&out);
  TRY(writer.Document(root.get()));
  return out;
}

}  // namespace bootwright::platform::yaml
