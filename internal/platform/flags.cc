// SPDX-License-Identifier: Apache-2.0
#include "internal/platform/flags.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "internal/platform/quote.h"

namespace bootwright::platform {
namespace {


}  // namespace

// Defines text flags, parses arguments into the strings their definitions point to, and renders
// the usage text. String keeps a pointer it does not own, so each target must outlive later Parse
// calls. Parse looks names up in flags_, writes values through those pointers and leaves its
// outcome in error_ and rest_; ParseMain turns that outcome into output and an exit status.
// Defining a name again replaces the earlier entry, whose target gets no more values.
void FlagSet::String(std::string name, std::string* target,
                     std::string default_value, std::string usage) {
  *target = default_value;
  Flag flag{std::move(name), target, std::move(default_value), std::move(usage)};
  auto it = std::find_if(flags_.begin(), flags_.end(),
                         [&](const Flag& f) { return f.name == flag.name; });
  if (it != flags_.end()) {
    *it = std::move(flag);
  } else {
    flags_.push_back(std::move(flag));
  }
}

// Targets are written as each flag is read, so on kHelp or kError the flags before the stopping
// point have already changed theirs.
FlagSet::Status FlagSet::Parse(const std::vector<std::string>& args) {
  error_.clear();
  // i counts the consumed arguments, and finish copies the rest from there, so the place of each
  // increment decides what args() shows.
  size_t i = 0;
  auto finish = [&](Status status) {
    rest_.assign(args.begin() + i, args.end());
    return status;
  };
  while (i < args.size()) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // also a lone "-"
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the flags and is consumed
        ++i;
        break;
      }
    }
    std::string name = arg.substr(dashes);
    // Checked before i advances, so the malformed argument stays in rest_: "---x" leaves the name
    // "-x", "-=x" leaves "=x".
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      error_ = "bad flag syntax: " + arg;
      return finish(Status::kError);
    }
    ++i;
    bool has_value = false;
    std::string value;
    // Only the first "=" splits: "-stage=a=b" gives "a=b". "-stage=" gives an empty value that
    // still counts as given, hence the separate has_value.
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    auto flag = std::find_if(flags_.begin(), flags_.end(),
                             [&](const Flag& f) { return f.name == name; });
    if (flag == flags_.end()) {
      // Reached only when the lookup fails, so a defined flag named "help" or "h" comes first.
      if (name == "help" || name == "h") return finish(Status::kHelp);
      error_ = "flag provided but not defined: -" + name;
      return finish(Status::kError);
    }
    // The next argument is the value, whatever it looks like.
    if (!has_value && i < args.size()) {
      value = args[i++];
      has_value = true;
    }
    if (!has_value) {
      error_ = "flag needs an argument: -" + name;
      return finish(Status::kError);
    }
    *flag->target = std::move(value);
  }
  return finish(Status::kOk);
}

std::string FlagSet::Usage() const {
  // The program name as invoked, even when it is empty.
  std::string out = "Usage of " + program_ + ":\n";
  std::vector<const Flag*> sorted;
  for (const Flag& f : flags_) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  for (const Flag* f : sorted) {
    // A name in back quotes inside the usage names the value; otherwise the
    // value is a string.
    std::string usage = f->usage;
    std::string value_name = "string";
    if (size_t open = usage.find('`'); open != std::string::npos) {
      if (size_t close = usage.find('`', open + 1); close != std::string::npos) {
        value_name = usage.substr(open + 1, close - open - 1);
        // The closing quote goes first, since erasing the opening one would shift close by one.
        usage.erase(close, 1);
        usage.erase(open, 1);
      }
    }
    std::string line = "  -" + f->name;
    // Empty back quotes leave no value name, so "  -n" stays at four characters and its usage fits
    // on the same line.
    if (!value_name.empty()) line += " " + value_name;
    // A short line takes the usage on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (char c : usage) {
      line += c;
      if (c == '\n') line += "    \t";
    }
    if (!f->default_value.empty()) {
      line += " (default " + Quote(f->default_value) + ")";
    }
    out += line + "\n";
  }
  return out;
}

std::optional<int> FlagSet::ParseMain(int argc, char** argv) {
  // With argc 0 there is no program name to skip and the range is empty.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  switch (Parse(args)) {
    case Status::kHelp:
      std::fputs(Usage().c_str(), stderr);
      return 0;
    case Status::kError:
      std::fprintf(stderr, "%s\n%s", error().c_str(), Usage().c_str());
      return 2;
    case Status::kOk:
      break;
  }
  return std::nullopt;
}

}  // namespace bootwright::platform
