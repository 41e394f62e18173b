// SPDX-License-Identifier: Apache-2.0
// What the pieces of the YAML layer share and nothing outside them uses but
// their tests: the form of its errors, the reading behind Parse and the rules
// for scalars. The pieces:
//   reader.cc  Parse and CheckSize: libyaml's events into a node tree, with
//              the input limits enforced while parsing
//   tree.cc    a document's arena and the nodes made in it (Text, Mapping,
//              ...)
//   scalar.cc  which text a plain scalar resolves to null, a boolean or an
//              integer, and which text must be quoted to stay text
//   decode.cc  the decoders of our records (DecodeText, ForEachKey, ...)
//   write.cc   Emit: a node tree written in block style
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/platform/error.h"
#include "internal/yaml/yaml.h"

namespace bootwright::yaml {

using platform::Error;
using platform::Fail;

namespace detail {

// The tag libyaml reports (shorthands such as "!!str" already expanded),
// as a Node::Tag; nullptr and "" give kNone.
Node::Tag TagNamed(const char* name);

// "yaml: line N: PROBLEM", with the line and the problem kept as data
// (Error::line), or "yaml: PROBLEM" when line is 0.
inline Error LineError(int line, std::string_view problem) {
  if (line <= 0) return Error("yaml: " + std::string(problem));
  return Error::Wrap("yaml: line " + std::to_string(line) + ": ",
                     Error::AtLine(line, std::string(problem)));
}

// --- Reading (reader.cc) ----------------------------------------------------

// How far a read went before it ended: the bytes of input handed to libyaml
// and the nodes counted, each alias as a copy of its node.
struct Progress {
  std::size_t bytes = 0;
  std::size_t nodes = 0;
};

// Parse's work, which tests also call to see how far it went: reads the
// first document of text into doc and gives its root (nullptr for a stream
// without a document), with Parse's errors; sets *progress, when given,
// whether it succeeds or fails.
Result<const Node*> Read(std::string_view text, const Limits& limits,
                         Document& doc, Progress* progress);

// --- Scalar rules (scalar.cc) -----------------------------------------------

// The texts a plain scalar reads as null: "", "~", "null", "Null", "NULL".
bool IsNullWord(std::string_view s);

// Whether a scalar may be read as the type that tag names: an explicit tag
// must be that one; without a tag only a plain scalar resolves to anything
// but text.
bool Resolvable(const Node& node, Node::Tag type_tag);

// The boolean words: true/True/TRUE, y/Y, yes/Yes/YES, on/On/ON and
// false/False/FALSE, n/N, no/No/NO, off/Off/OFF. Sets *out and returns true
// for one of them; returns false for any other text.
bool ParseBoolWord(std::string_view s, bool* out);

// A whole number within the range of int64: an optional sign, then digits
// in base 16 after "0x", base 2 after "0b", base 8 after "0o" or after a
// leading "0" ("017" is 15), base 10 otherwise; prefix letters and hex
// digits in either case; single underscores allowed between digits, the
// prefix counting as a digit ("0x_1F", "1_000"). Sets *out and returns true;
// for any other text, or a number out of range, returns false and leaves
// *out alone.
bool ParseInt64(std::string_view s, std::int64_t* out);

// A whole number written as a float, "1.0" or "-3.00": decimal digits (a
// leading zero does not make them octal), a dot, and only zeros after it.
// Sets *out and returns true; false for any other text or out of range.
bool ParseWholeFloat(std::string_view s, std::int64_t* out);

// Whether a plain scalar with this text would be read back as something
// other than the same text: null, a boolean, a number, a timestamp, or one
// of the special keys of YAML 1.1.
bool NeedsQuotes(std::string_view s);

}  // namespace detail
}  // namespace bootwright::yaml
