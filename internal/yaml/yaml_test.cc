// SPDX-License-Identifier: Apache-2.0
#include "internal/yaml/yaml.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/yaml/yaml_internal.h"

namespace bootwright::yaml {
namespace {

using Kind = Node::Kind;
using platform::Fail;

// The value of key in a parsed mapping, or nullptr.
const Node* Get(const Node* map, std::string_view key) {
  // A scalar or a sequence has no pairs and so gives nullptr as well, but map itself must not be
  // null. Keys are compared by value(), which is empty for a key that is a list or a mapping.
  for (const auto& [k, v] : map->pairs()) {
    if (k->value() == key) return v;
  }
  return nullptr;
}
// The document must have a root: one that is empty or only null has nullptr there, which the other
// overload would dereference.
const Node* Get(const Document& doc, std::string_view key) {
  return Get(doc.root(), key);
}

// A count of zero or less gives empty text.
std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out.append(s);
  return out;
}

// One input covers the properties that decoding depends on: kind, plain or quoted style, explicit
// tag and starting line.
TEST(YamlParseTest, BuildsTheTreeWithStylesTagsAndLines) {
  auto root = Parse(
      "# comment\n"
      "name: eth0\n"
      "quoted: \"1000\"\n"
      "tagged: !!str 12\n"
      "list:\n"
      "  - a\n"
      "  - {x: 1, y: [p, q]}\n"
      "empty:\n");
  ASSERT_TRUE(root.has_value()) << root.error().message();
  const Node* m = root->root();
  ASSERT_EQ(m->kind(), Kind::kMapping);
  ASSERT_EQ(m->pairs().size(), 5u);
  EXPECT_EQ(m->line(), 2);

  const Node* name = Get(m, "name");
  EXPECT_EQ(name->value(), "eth0");
  EXPECT_TRUE(name->plain());
  EXPECT_EQ(name->line(), 2);

  const Node* quoted = Get(m, "quoted");
  EXPECT_EQ(quoted->value(), "1000");
  // The style is what keeps this 1000 a text, since its characters alone would read as a number.
  EXPECT_FALSE(quoted->plain());

  // The shorthand "!!str" must arrive as the resolved tag, although the scalar itself is plain.
  EXPECT_EQ(Get(m, "tagged")->tag(), Node::Tag::kStr);

  const Node* list = Get(m, "list");
  ASSERT_EQ(list->kind(), Kind::kSequence);
  ASSERT_EQ(list->items().size(), 2u);
  EXPECT_EQ(list->items()[0]->value(), "a");
  EXPECT_EQ(list->items()[1]->kind(), Kind::kMapping);
  // The inner mapping is the second item of the list and opens on the seventh line of the input.
  EXPECT_EQ(list->items()[1]->line(), 7);
  ASSERT_EQ(list->items()[1]->pairs().size(), 2u);
  // Follows the second pair, y, to the second item of its list, which checks that order is kept at
  // both levels.
  EXPECT_EQ(list->items()[1]->pairs()[1].value->items()[1]->value(), "q");

  // IsNull accepts nullptr too, so it is the count of five pairs above that shows the key "empty"
  // is really in the tree.
  EXPECT_TRUE(IsNull(Get(m, "empty")));
}

// Two different situations must end alike: a stream that holds no document at all, and a document
// whose whole content is one null scalar, with or without document markers.
TEST(YamlParseTest, EmptyAndNullDocumentsGiveNoNode) {
  static const char* const kCases[] = {
      "", "\n\n", "# only a comment\n", "---\n", "~\n", "null", "--- NULL\n...\n",
  };
  for (const char* text : kCases) {
    SCOPED_TRACE(testing::Message() << "text: " << text);
    auto root = Parse(text);
    // Having no node is a success, not an error, so this is checked before the root is looked at.
    ASSERT_TRUE(root.has_value()) << root.error().message();
    EXPECT_EQ(root->root(), nullptr);
  }
}

TEST(YamlParseTest, OnlyTheFirstDocumentIsRead) {
  // What follows the first document is never looked at, broken or not.
  auto root = Parse("a: 1\n---\nb: [\n");
  ASSERT_TRUE(root.has_value()) << root.error().message();
  ASSERT_EQ(root->root()->pairs().size(), 1u);
  EXPECT_EQ(root->root()->pairs()[0].key->value(), "a");
}

TEST(YamlParseTest, AliasesShareTheAnchoredNode) {
  auto root = Parse(
      "a: &x [1, 2]\n"
      "b: *x\n"
      "c: &x three\n"  // a later anchor of the same name replaces it
      "d: *x\n");
  ASSERT_TRUE(root.has_value()) << root.error().message();
  // Compares addresses, not contents: an alias must give the very node that was anchored, not an
  // equal copy of it.
  EXPECT_EQ(Get(*root, "a"), Get(*root, "b"));
  // The alias on the last line sees the newer anchor, while b, read before the name was reused,
  // still holds the list.
  EXPECT_EQ(Get(*root, "d")->value(), "three");
}

// Checks the full text of each message, since the line number in it is what leads a user to the
// mistake in the file.
TEST(YamlParseTest, Errors) {
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  };
  std::string many_keys;  // k0: x ... k19: x, on lines 1 to 20
  for (int i = 0; i < 20; ++i) many_keys += "k" + std::to_string(i) + ": x\n";
  const Case kCases[] = {
      {"unclosed flow sequence", "a: [1\n",
       "yaml: line 2: did not find expected ',' or ']'"},
      {"value where none may stand", "a: b: c\n",
       "yaml: line 1: mapping values are not allowed in this context"},
      {"bad indentation", "a:\n  - b\n c: d\n",
       "yaml: line 3: did not find expected key"},
      {"duplicate key", "a: 1\nb: 2\na: 3\n",
       "yaml: line 3: mapping key \"a\" already defined at line 1"},
      {"duplicate key, once quoted", "x:\n  k: 1\n  \"k\": 2\n",
       "yaml: line 3: mapping key \"k\" already defined at line 2"},
      {"duplicate key among many, first of them", many_keys + "k0: y\n",
       "yaml: line 21: mapping key \"k0\" already defined at line 1"},
      {"duplicate key among many, last of them", many_keys + "k19: y\n",
       "yaml: line 21: mapping key \"k19\" already defined at line 20"},
      {"duplicate key after an inner mapping",
       "a:\n  b: 1\n  c: 2\nb: 3\nb: 4\n",
       "yaml: line 5: mapping key \"b\" already defined at line 4"},
      {"duplicate key by an alias", "a: &k x\nm:\n  *k : 1\n  x: 2\n",
       "yaml: line 4: mapping key \"x\" already defined at line 3"},
      {"unknown anchor", "a: *nope\n",
       "yaml: line 1: unknown anchor \"nope\" referenced"},
      {"anchor inside itself", "a: &x\n  b: *x\n",
       "yaml: line 2: anchor \"x\" referenced inside its own node"},
      {"control character", "a: \x01\n",
       "yaml: line 1: control characters are not allowed"},
      {"NUL byte", std::string("a: b\nc: d\0e\n", 12),
       "yaml: line 2: control characters are not allowed"},
      {"invalid UTF-8", "a: 1\nb: \xff\n",
       "yaml: line 2: invalid leading UTF-8 octet"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto root = Parse(c.text);
    // Stops this test on an unexpected success, because error() may be called only on a failed
    // result.
    ASSERT_FALSE(root.has_value());
    EXPECT_EQ(root.error().message(), c.message);
    // The line and the problem are data too, the same as the text says.
    std::string problem;
    const int line = root.error().line(&problem);
    // Puts the message together again from its two parts, so that the data and the text cannot
    // drift apart.
    EXPECT_EQ("yaml: line " + std::to_string(line) + ": " + problem, c.message);
  }
}

// Hostile or careless input must be refused early, not merely refused. The inputs are built first;
// the table then pairs each with its limits, its message and how much of it may be read.
TEST(YamlParseTest, LimitsFailAtOnce) {
  std::string block_nest;  // a:\n  a:\n    a: ... one level per line
  // Level i, counted from 0, takes 2 * i + 3 bytes, so the first 64 lines come to 4032 + 192 =
  // 4224 bytes.
  for (int i = 0; i < 100; ++i) block_nest += std::string(2 * i, ' ') + "a:\n";
  // Neither line is too deep as written: a reaches 41 levels with the outer mapping, and the
  // brackets of b reach 31. The alias puts the 40 levels of a inside those 31, which makes 71 and
  // passes 64.
  std::string deep_alias = "a: &a " + std::string(40, '[') +
                           std::string(40, ']') + "\nb: " +
                           std::string(30, '[') + "*a" +
                           std::string(30, ']') + "\n";
  // Each anchor holds ten aliases of the previous one: 10^26 nodes.
  std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'z'; ++c) {
    std::string prev = std::string("*") + static_cast<char>(c - 1);
    laughs += std::string(1, c) + ": &" + c + " [" +
              Repeat(prev + ", ", 9) + prev + "]\n";
  }
  // A thousand references to a list of a thousand references: decoded into
  // records, a million copies.
  std::string squared = "s: &s {}\ne: &e [" + Repeat("*s, ", 2000) +
                        "]\nl: [" + Repeat("*e, ", 2000) + "]\n";
  // Seventy aliases of a 64 KiB scalar stand for 4480 KiB, beyond the 4096 KiB allowed, although
  // the text itself is little more than 64 KiB and has few nodes.
  std::string wide_alias = "k: &k " + std::string(1 << 16, 'x') + "\nl: [" +
                           Repeat("*k, ", 70) + "]\n";

  // 3 MiB written once and aliased once: 6 MiB of records from 3 MiB.
  std::string large_aliased_once =
      "k: &k " + std::string(3 << 20, 'x') + "\nl: [*k]\n";
  // Lifts the node limit so that inputs which would meet it first run into the byte limit instead.
  // Depth and bytes keep their defaults.
  const Limits kBytesOnly = {.max_nodes = SIZE_MAX};

  // How much of the input may be read before the error: up to where the
  // limit is met and the kilobyte or so that libyaml reads ahead (it is fed
  // 512 bytes at a time), or all of an input where the limit is met at its
  // end.
  constexpr std::size_t kAll = SIZE_MAX;
  // One input with the limits it is read under. max_read bounds the bytes handed to libyaml before
  // the error.
  struct Case {
    const char* name;
    std::string text;
    Limits limits;
    const char* message;
    std::size_t max_read;
  };
  // The bounds follow from where each limit is met. The flow list spends two bytes on a node,
  // hence 2 * 81920 and the read-ahead. The block list has 81920 items, and the list itself is the
  // one node over. With a limit of 5, "{a: [1, 2], b: 3}" fails at b: the mapping, a, the list, 1
  // and 2 have used it up. The input of 101 bytes is refused by its size, so nothing of it may be
  // read.
  const Case kCases[] = {
      {"a million [", std::string(1000000, '['), {},
       "yaml: line 1: nesting deeper than 64 levels", 1 << 10},
      {"a million {", std::string(1000000, '{'), {},
       "yaml: line 1: nesting deeper than 64 levels", 1 << 10},
      {"flow in block", Repeat("a: [", 300000), {},
       "yaml: line 1: nesting deeper than 64 levels", 1 << 10},
      // Line 65 begins at byte 4224.
      {"block mappings", block_nest, {},
       "yaml: line 65: nesting deeper than 64 levels", 5 << 10},
      {"block sequences", Repeat("- ", 1000000), {},
       "yaml: line 1: nesting deeper than 64 levels", 1 << 10},
      {"one level too deep", std::string(65, '[') + std::string(65, ']'), {},
       "yaml: line 1: nesting deeper than 64 levels", kAll},
      {"nested through an alias", deep_alias, {},
       "yaml: line 2: nesting deeper than 64 levels", kAll},
      {"lower depth limit", "[[[1]]]", {.max_bytes = 100, .max_depth = 2},
       "yaml: line 1: nesting deeper than 2 levels", kAll},
      {"too large", std::string(101, 'x'), {.max_bytes = 100, .max_depth = 64},
       "yaml: input of 101 bytes is larger than the limit of 100 bytes", 0},
      {"billion laughs", laughs, kBytesOnly,
       "yaml: line 6: aliases expand the document beyond 4194304 bytes", 1 << 10},
      // The 700th alias of l, at byte 10815, is one too many.
      {"references to references", squared, kBytesOnly,
       "yaml: line 3: aliases expand the document beyond 4194304 bytes", 12 << 10},
      {"a large scalar aliased often", wide_alias, {},
       "yaml: line 2: aliases expand the document beyond 4194304 bytes", kAll},
      {"input and aliases beyond the limit together", large_aliased_once, {},
       "yaml: line 2: aliases expand the document beyond 4194304 bytes", kAll},
      // Bytes alone do not bound memory: a node every two bytes.
      {"a flow list of 4 MiB", "[" + Repeat("a,", 2000000) + "a]", {},
       "yaml: line 1: document has more than 81920 nodes", 2 * 81920 + (1 << 10)},
      {"block list one node over", Repeat("- a\n", 81920), {},
       "yaml: line 81920: document has more than 81920 nodes", kAll},
      {"billion laughs, counted in nodes", laughs, {},
       "yaml: line 5: document has more than 81920 nodes", 1 << 10},
      // l begins at byte 8019; its first alias is one too many.
      {"references to references, counted in nodes", squared, {},
       "yaml: line 3: document has more than 81920 nodes", 9 << 10},
      {"lower node limit", "{a: [1, 2], b: 3}", {.max_nodes = 5},
       "yaml: line 1: document has more than 5 nodes", kAll},
  };
  // What is asserted is what the reader did, not how long it took: it
  // stopped within reach of where the limit was met, having counted no more
  // nodes than the limit allows. (Reading a 4 MiB flow list whole, or
  // letting the scanner run through a million "[", took tens of seconds and
  // more; the test's own timeout guards against a hang.)
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh document for each case, because Read makes its nodes in the one it is given.
    Document doc;
    detail::Progress progress;
    // Read is called directly because it reports how far it went, which Parse does not. Progress
    // is set on failure too, and the checks below rely on that.
    auto root = detail::Read(c.text, c.limits, doc, &progress);
    ASSERT_FALSE(root.has_value());
    EXPECT_EQ(root.error().message(), c.message);
    // The smaller of the two bounds applies, so kAll comes down to the length of the text.
    EXPECT_LE(progress.bytes, std::min(c.max_read, c.text.size()));
    // The node that would pass the limit is refused before it is counted, so the count may equal
    // the limit but not exceed it.
    EXPECT_LE(progress.nodes, c.limits.max_nodes);
    // Parse fails the same way.
    auto parsed = Parse(c.text, c.limits);
    // Runs the same text through the public function, so that the two entry points cannot come to
    // differ in their errors.
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().message(), c.message);
  }
}

// The counterpart of the duplicate key errors: equal keys are fine as long as they belong to
// different mappings.
TEST(YamlParseTest, KeysAreUniqueWithinOneMapping) {
  // The same keys in nested and in sibling mappings, in small mappings and
  // in large ones.
  std::string large;
  // Forty outer keys, each holding a small mapping with a key of the same name, so inner mappings
  // open and close while the large one is still being filled.
  for (int i = 0; i < 40; ++i) {
    large += "k" + std::to_string(i) + ": {k" + std::to_string(i) + ": 1}\n";
  }
  // In the second text the outer c follows an inner mapping that had a c of its own; keys of a
  // closed mapping must no longer count. The third has equal keys in two sibling mappings.
  const std::string kTexts[] = {
      "a: {a: {a: 1}}\n",
      "b:\n  c: 1\nc: 2\n",
      "- {a: 1, b: 2}\n- {a: 1, b: 2}\n",
      large,
  };
  for (const std::string& text : kTexts) {
    SCOPED_TRACE(text);
    auto root = Parse(text);
    ASSERT_TRUE(root.has_value()) << root.error().message();
  }
}

// Limits are inclusive, so an input that meets one exactly must still be read.
TEST(YamlParseTest, InputAtTheLimitsIsAccepted) {
  // Exactly 64 nested lists, the default depth; the test above shows that 65 fail.
  auto deep = Parse(std::string(64, '[') + std::string(64, ']'));
  ASSERT_TRUE(deep.has_value()) << deep.error().message();
  // Three bytes for "a: " and a hundred for the value make 103, the same as max_bytes.
  auto big = Parse("a: " + std::string(100, 'x'),
                   {.max_bytes = 103, .max_depth = 64});
  ASSERT_TRUE(big.has_value()) << big.error().message();
  // Aliases within the expansion budget are fine.
  auto shared = Parse("a: &a [1, 2, 3]\nb: [*a, *a, *a]\n");
  // The alias is used three times, so this also shows that sharing a node is no error in itself.
  ASSERT_TRUE(shared.has_value()) << shared.error().message();
  // As many nodes as the budget allows: the list and 16383 items.
  auto full = Parse(Repeat("- a\n", 16383));
  ASSERT_TRUE(full.has_value()) << full.error().message();
  EXPECT_EQ(full->root()->items().size(), 16383u);
}

// Text is taken as written, so values that look like numbers or booleans must not be normalized on
// the way.
TEST(YamlDecodeTest, Text) {
  struct Case {
    const char* yaml;  // the value of key v
    const char* want;  // nullptr: error
    const char* message;
  };
  static const Case kCases[] = {
      {"v: 1000", "1000", nullptr},
      {"v: 1.10", "1.10", nullptr},
      {"v: 0x1F", "0x1F", nullptr},
      {"v: true", "true", nullptr},
      {"v: \"quoted\"", "quoted", nullptr},
      {"v: 'it''s'", "it's", nullptr},
      {"v: |\n  two\n  lines\n", "two\nlines\n", nullptr},
      {"v:", "", nullptr},
      {"v: ~", "", nullptr},
      {"v: null", "", nullptr},
      {"v: \"null\"", "null", nullptr},
      {"v: \"\"", "", nullptr},
      // A tag decides null before the style and the text do.
      {"v: !!null \"x\"", "", nullptr},
      {"v: !x ~", "~", nullptr},
      {"\nv: [a]", nullptr, "yaml: line 2: cannot decode a sequence into text"},
      {"v:\n  a: b", nullptr, "yaml: line 2: cannot decode a mapping into text"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.yaml);
    auto root = Parse(c.yaml);
    ASSERT_TRUE(root.has_value()) << root.error().message();
    // The marker makes both outcomes visible: a null must replace it with empty text, and a
    // failure must leave it in place.
    std::string out = "untouched";
    auto r = DecodeText(Get(*root, "v"), &out);
    if (c.want != nullptr) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(out, c.want);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.message);
      EXPECT_EQ(out, "untouched");
    }
  }
  std::string out = "x";
  // A missing key reaches the decoder as nullptr and must act like a null: it succeeds and clears
  // the old text.
  ASSERT_TRUE(DecodeText(nullptr, &out).has_value());
  EXPECT_EQ(out, "");
}

// Covers the accepted spellings one by one, then the near misses.
TEST(YamlDecodeTest, Bool) {
  struct Case {
    const char* value;
    int want;  // 0 false, 1 true, -1 error
    const char* message;
  };
  // Only fixed spellings count, so "yEs" fails although "yes", "Yes" and "YES" are fine. A quoted
  // word or one tagged as text stays text, and the number 1 is no boolean.
  static const Case kCases[] = {
      {"true", 1, nullptr},   {"True", 1, nullptr},  {"TRUE", 1, nullptr},
      {"y", 1, nullptr},      {"Y", 1, nullptr},     {"yes", 1, nullptr},
      {"Yes", 1, nullptr},    {"YES", 1, nullptr},   {"on", 1, nullptr},
      {"On", 1, nullptr},     {"ON", 1, nullptr},    {"false", 0, nullptr},
      {"False", 0, nullptr},  {"FALSE", 0, nullptr}, {"n", 0, nullptr},
      {"N", 0, nullptr},      {"no", 0, nullptr},    {"No", 0, nullptr},
      {"NO", 0, nullptr},     {"off", 0, nullptr},   {"Off", 0, nullptr},
      {"OFF", 0, nullptr},    {"", 0, nullptr},      {"~", 0, nullptr},
      {"!!bool true", 1, nullptr},
      {"yEs", -1, "yaml: line 1: cannot decode \"yEs\" into a boolean"},
      {"1", -1, "yaml: line 1: cannot decode \"1\" into a boolean"},
      {"\"yes\"", -1,
       "yaml: line 1: cannot decode the quoted \"yes\" into a boolean"},
      {"!!str true", -1, "yaml: line 1: cannot decode \"true\" into a boolean"},
      {"!x yes", -1, "yaml: line 1: cannot decode \"yes\" into a boolean"},
      {"[true]", -1, "yaml: line 1: cannot decode a sequence into a boolean"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    // An empty value leaves just "v: ", which parses as a null and so decodes to false.
    auto root = Parse(std::string("v: ") + c.value);
    ASSERT_TRUE(root.has_value()) << root.error().message();
    // Each case runs with both starting values. A result of false cannot then be a leftover of the
    // initial value, and a failure is seen to keep either one.
    for (bool before : {false, true}) {
      bool out = before;
      auto r = DecodeBool(Get(*root, "v"), &out);
      if (c.want >= 0) {
        ASSERT_TRUE(r.has_value()) << r.error().message();
        EXPECT_EQ(out, c.want == 1);
      } else {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), c.message);
        EXPECT_EQ(out, before);
      }
    }
  }
}

// Covers the number forms, both ends of the range and the texts that come close to a number.
TEST(YamlDecodeTest, Int64) {
  struct Case {
    const char* value;
    bool ok;
    std::int64_t want;
  };
  // A leading zero means octal: "017" is 8 + 7 = 15, and "08" fails because 8 is no octal digit.
  // "0x_1F" passes since the prefix counts as a digit before the underscore, while "1__0", "_1"
  // and "1_" break the rule of single underscores between digits. "1.0" is whole and accepted;
  // "1.5" and "1e3" are not. The limits are tested at the last value that fits and the first that
  // does not, on both sides.
  static const Case kCases[] = {
      {"0", true, 0},
      {"1", true, 1},
      {"-42", true, -42},
      {"+7", true, 7},
      {"0x1F", true, 31},
      {"0X1f", true, 31},
      {"-0x10", true, -16},
      {"0o17", true, 15},
      {"017", true, 15},
      {"0b101", true, 5},
      {"1_000", true, 1000},
      {"0x_1F", true, 31},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"1.0", true, 1},
      {"-2.00", true, -2},
      {"", true, 0},
      {"~", true, 0},
      {"!!int 5", true, 5},
      {"!<tag:yaml.org,2002:int> 6", true, 6},
      {"!!float 1", false, 0},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"08", false, 0},
      {"0x", false, 0},
      {"1__0", false, 0},
      {"_1", false, 0},
      {"1_", false, 0},
      {"1.5", false, 0},
      {"1e3", false, 0},
      {"+", false, 0},
      {"abc", false, 0},
      {"\"12\"", false, 0},
      {"'12'", false, 0},
      {"[1]", false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    auto root = Parse(std::string("v: ") + c.value);
    ASSERT_TRUE(root.has_value()) << root.error().message();
    // No case expects 99, so finding it afterwards proves that the decoder did not write.
    std::int64_t out = 99;
    auto r = DecodeInt64(Get(*root, "v"), &out);
    EXPECT_EQ(r.has_value(), c.ok);
    EXPECT_EQ(out, c.ok ? c.want : 99);
  }
  // The messages of the three kinds of failure.
  auto root = Parse("a: abc\nb: \"12\"\nc: {}\n");
  ASSERT_TRUE(root.has_value());
  // Left without a value because it is never read: the three calls below fail and do not touch it.
  std::int64_t out;
  // The wording tells the failures apart: plain text that is no number, digits in quotes, and a
  // node that is not a scalar.
  EXPECT_EQ(DecodeInt64(Get(*root, "a"), &out).error().message(),
            "yaml: line 1: cannot decode \"abc\" into an integer");
  EXPECT_EQ(DecodeInt64(Get(*root, "b"), &out).error().message(),
            "yaml: line 2: cannot decode the quoted \"12\" into an integer");
  EXPECT_EQ(DecodeInt64(Get(*root, "c"), &out).error().message(),
            "yaml: line 3: cannot decode a mapping into an integer");
}

// The helpers that walk collections, with their treatment of null, of wrong shapes and of errors
// partway through.
TEST(YamlDecodeTest, ListsAndMappings) {
  auto root = Parse(
      "list: [a, 1, \"\", ~]\n"
      "none:\n"
      "scalar: one\n"
      "map: {k: v}\n"
      "inner: [a, [b]]\n"
      "keys: {[c]: 1, k: 2, j: 3}\n");
  ASSERT_TRUE(root.has_value()) << root.error().message();

  std::vector<std::string> out = {"old"};
  ASSERT_TRUE(DecodeTextList(Get(*root, "list"), &out).has_value());
  // The old entry is gone, so decoding replaces the list and does not append. The quoted empty
  // text and the null both arrive as empty texts.
  EXPECT_EQ(out, (std::vector<std::string>{"a", "1", "", ""}));
  ASSERT_TRUE(DecodeTextList(Get(*root, "none"), &out).has_value());
  // A null succeeds and leaves an empty list, clearing the four texts from the call before.
  EXPECT_TRUE(out.empty());

  struct Case {
    const char* key;
    const char* message;
  };
  // The first two fail on the node itself. "inner" fails on its second item, after "a" has already
  // been decoded.
  static const Case kCases[] = {
      {"scalar", "yaml: line 3: cannot decode a scalar into a list"},
      {"map", "yaml: line 4: cannot decode a mapping into a list"},
      {"inner", "yaml: line 5: cannot decode a sequence into text"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.key);
    // Set anew for each case, so that the check at the end can tell an untouched list from a
    // cleared one.
    out = {"old"};
    auto r = DecodeTextList(Get(*root, c.key), &out);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.message);
    std::string problem;
    const int line = r.error().line(&problem);
    EXPECT_EQ("yaml: line " + std::to_string(line) + ": " + problem, c.message);
    // For "inner" this means that items decoded before the error must not show up in the caller's
    // list.
    EXPECT_EQ(out, std::vector<std::string>{"old"});
  }

  // Keys that are not scalars are passed over; the callback's error stops
  // the walk and comes back unchanged.
  std::vector<std::string> seen;
  // Of the three keys, [c] is a list and is skipped, k is recorded and fails, and j is never
  // reached.
  auto walk = ForEachKey(Get(*root, "keys"),
                         [&](std::string_view k, const Node&) -> Result<void> {
                           // Records the key before failing, so seen holds the one that stopped
                           // the walk.
                           seen.emplace_back(k);
                           if (k == "k") return Fail("stop");
                           return {};
                         });
  ASSERT_FALSE(walk.has_value());
  EXPECT_EQ(walk.error().message(), "stop");
  EXPECT_EQ(seen, std::vector<std::string>{"k"});

  // Fails when called, so a successful walk proves that there was no call.
  auto no_call = [](std::string_view, const Node&) -> Result<void> {
    return Fail("called");
  };
  EXPECT_TRUE(ForEachKey(nullptr, no_call).has_value());
  EXPECT_TRUE(ForEachKey(Get(*root, "none"), no_call).has_value());
  // The shape is checked before the callback runs; otherwise the message would be "called".
  EXPECT_EQ(ForEachKey(Get(*root, "list"), no_call).error().message(),
            "yaml: line 1: cannot decode a sequence into a mapping");
  EXPECT_EQ(ForEachKey(Get(*root, "scalar"), no_call).error().message(),
            "yaml: line 3: cannot decode a scalar into a mapping");
}

// Pins the exact layout of the output, since files written here may be compared as text.
TEST(YamlEmitTest, BlockStyleWithFourSpaces) {
  Document d;
  // The tree has both ways to write a null, a Null node and a nullptr value, and both kinds of
  // empty collection. Text "1" and the integer -5 stand for the difference between quoted and
  // plain digits.
  const Node* doc = d.Mapping({
      {"nested", d.Mapping({{"deep", d.Mapping({{"k", d.Text("v")}})}})},
      {"list", d.Sequence({d.Mapping({{"x", d.Text("1")},
                                      {"y", d.Sequence({d.Text("p"), d.Text("q")})}}),
                           d.Text("z")})},
      {"empty_list", d.Sequence({})},
      {"empty_map", d.Mapping({})},
      {"absent", d.Null()},
      {"missing", nullptr},
      {"int", d.Int(-5)},
      {"bool", d.Bool(true)},
  });
  auto out = Emit(doc);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  // A mapping inside a list starts four columns in, hence the three spaces after the dash before
  // x. A list under a key stays in that key's column. Keys go through the same quoting rules as
  // values, so "y", a boolean word, is quoted.
  EXPECT_EQ(*out,
            "nested:\n"
            "    deep:\n"
            "        k: v\n"
            "list:\n"
            "-   x: \"1\"\n"
            "    \"y\":\n"
            "    - p\n"
            "    - q\n"
            "- z\n"
            "empty_list: []\n"
            "empty_map: {}\n"
            "absent: null\n"
            "missing: null\n"
            "int: -5\n"
            "bool: true\n");
  // A null root still makes a document, with the word null as its content.
  EXPECT_EQ(*Emit(nullptr), "null\n");
  // Empty text needs its quotes, because an empty plain scalar reads as null.
  EXPECT_EQ(*Emit(d.Text("")), "\"\"\n");
  // The byte 0xff cannot occur in UTF-8, so libyaml refuses to make the scalar event and Emit
  // gives an error instead of partial output.
  auto invalid = Emit(d.Mapping({{"k", d.Text("a\xff")}}));
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().message(),
            "yaml: cannot write text that is not valid UTF-8");
}

// Both directions matter: missing quotes change the meaning of a value, and needless ones clutter
// the file.
TEST(YamlEmitTest, TextsQuotedOnlyWhenTheyWouldReadAsSomethingElse) {
  struct Case {
    const char* text;
    const char* written;  // the value as it stands after "k: "
  };
  // The kind of quotes shows who decided. Double quotes in the first group come from NeedsQuotes,
  // and single quotes from libyaml where plain style is not possible. The tab and the control
  // character get double quotes from libyaml too, because only that style has escapes. A hardware
  // address is quoted when its groups are all digits, as it then looks like a base 60 number of
  // YAML 1.1; with letters in it, it stays plain.
  static const Case kCases[] = {
      // Would resolve to null, a boolean, a number or a date.
      {"", "\"\""},
      {"~", "\"~\""},
      {"null", "\"null\""},
      {"NULL", "\"NULL\""},
      {"true", "\"true\""},
      {"y", "\"y\""},
      {"No", "\"No\""},
      {"off", "\"off\""},
      {"1000", "\"1000\""},
      {"-1", "\"-1\""},
      {"1.10", "\"1.10\""},
      {".5", "\".5\""},
      {"1e3", "\"1e3\""},
      {"0x1F", "\"0x1F\""},
      {"0o17", "\"0o17\""},
      {"0b101", "\"0b101\""},
      {"1_000", "\"1_000\""},
      {"12:30:00", "\"12:30:00\""},
      {"52:54:00:12:34:56", "\"52:54:00:12:34:56\""},
      {".inf", "\".inf\""},
      {"-.INF", "\"-.INF\""},
      {".NaN", "\".NaN\""},
      {"2001-12-14", "\"2001-12-14\""},
      {"<<", "\"<<\""},
      // Plain texts stay plain.
      {"a.b.c", "a.b.c"},
      {"10.0.0.1", "10.0.0.1"},
      {"255.255.255.0", "255.255.255.0"},
      {"52:54:00:ab:cd:ef", "52:54:00:ab:cd:ef"},
      {"eth0", "eth0"},
      {"yesterday", "yesterday"},
      {"$6$salt$hash/.", "$6$salt$hash/."},
      {"ssh-ed25519 AAAAC3 me@host", "ssh-ed25519 AAAAC3 me@host"},
      {"héllo", "héllo"},
      // libyaml quotes what it cannot write plain.
      {" lead", "' lead'"},
      {"a: b", "'a: b'"},
      {"# c", "'# c'"},
      {"- a", "'- a'"},
      {"tab\there", "\"tab\\there\""},
      {"\x01", "\"\\x01\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    Document d;
    auto out = Emit(d.Mapping({{"k", d.Text(c.text)}}));
    ASSERT_TRUE(out.has_value()) << out.error().message();
    // Compares the whole document, so a stray marker or a folded line would fail here as well.
    EXPECT_EQ(*out, std::string("k: ") + c.written + "\n");
  }
}

// Checks the result instead of the style: whatever quoting the writer chooses, the reader must
// give the same text back.
TEST(YamlEmitTest, TextsReadBackUnchanged) {
  // Grouped by what could go wrong: words that resolve to another type, spaces and line breaks at
  // the edges, characters with a meaning in YAML, and characters that must be escaped or kept with
  // care. "\r\n" is one of these, since a reader turns an unescaped one into a plain "\n".
  static const char* const kTexts[] = {
      "",
      "null",
      "~",
      "yes",
      "1.10",
      "plain",
      " leading and trailing ",
      "  ",
      "line1\nline2",
      "line1\n\nline2\n",
      "\n",
      "x\n",
      "trailing space \nnext",
      "tab\there",
      "a\r\nb",
      "quotes \" and ' both",
      "'",
      "back\\slash",
      "# not a comment",
      "a #b",
      "key: value",
      "- item",
      "[flow]",
      "{flow}",
      "&anchor",
      "*alias",
      "!tag",
      "|",
      ">",
      "%",
      "@",
      "`",
      "?",
      "-",
      "\x01\x02\x1f\x7f",
      "\xc2\x85 next line",
      "\u00a0no-break space",
      "\u2028 line separator",
      "\ufeffbyte order mark",
      "émoji 🙂 中文",
  };
  for (const char* text : kTexts) {
    SCOPED_TRACE(testing::Message() << "text: " << text);
    Document d;
    // Writes each text as a mapping value and as a list item, because the emitter chooses the
    // style by context as well as by content.
    auto out = Emit(d.Mapping({{"k", d.Text(text)}, {"l", d.Sequence({d.Text(text)})}}));
    ASSERT_TRUE(out.has_value()) << out.error().message();
    auto root = Parse(*out);
    // Adds the written YAML to the message, as the text alone would not show what the parser
    // failed on.
    ASSERT_TRUE(root.has_value()) << root.error().message() << "\n" << *out;
    std::string k;
    std::vector<std::string> l;
    ASSERT_TRUE(DecodeText(Get(*root, "k"), &k).has_value());
    ASSERT_TRUE(DecodeTextList(Get(*root, "l"), &l).has_value());
    // A "null" or "~" written without quotes would decode to empty text and fail this comparison.
    EXPECT_EQ(k, text) << *out;
    EXPECT_EQ(l, std::vector<std::string>{text}) << *out;
  }
}

}  // namespace
}  // namespace bootwright::yaml
