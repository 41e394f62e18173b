// SPDX-License-Identifier: Apache-2.0
#include "internal/cloudinit/actions.h"

#include <zlib.h>

#include <utility>

#include "internal/cloudinit/seed_file.h"
#include "internal/cloudinit/userdata.h"
#include "internal/platform/quote.h"
#include "internal/platform/unicode.h"

namespace bootwright::cloudinit {

using platform::Error;
using platform::Fail;
using platform::Quote;

namespace {

// "yaml: line N: PROBLEM", as the decoders' errors read.
Error lineError(int line, std::string problem) {
  // The line goes in twice, as text in the prefix and as a number to Error::AtLine.
  return Error::Wrap("yaml: line " + std::to_string(line) + ": ",
                     Error::AtLine(line, std::move(problem)));
}

// Both callers pair this with a yaml::IsNull test, so a null entry such as "~" is refused instead
// of becoming a package name or a shell command.
bool isScalar(const yaml::Node& n) { return n.kind() == yaml::Node::Kind::kScalar; }

// Gathers six bits per character in bits and writes three bytes for every fourth character; a
// shorter last group is written after the loop. Padding is only counted, since the number of
// characters already tells how many bytes the tail holds.
Result<std::string> base64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  // Only a hint: an unpadded tail can bring up to two bytes more, and folded text needs less.
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int count = 0;
  std::size_t pad = 0;
  for (char c : text) {
    // Skipped before the padding test, so folded text and a newline after the final "=" both pass.
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    if (c == '=') {
      ++pad;
      continue;
    }
    int v = value(c);
    // Once a "=" was seen, a further character of data is refused: "YQ==YQ==" fails at its second
    // Y.
    if (v < 0 || pad > 0) return Fail("content is not base64");
    bits = bits << 6 | static_cast<std::uint32_t>(v);
    if (++count == 4) {
      // The 24 bits leave from the top; each cast keeps only the low eight bits of the shifted
      // value.
      out += static_cast<char>(bits >> 16);
      out += static_cast<char>(bits >> 8);
      out += static_cast<char>(bits);
      bits = 0;
      count = 0;
    }
  }
  // A last group of two or three characters holds one or two bytes; padding
  // may be left out, but never stands for more than the group lacks.
  if (count == 1 || pad > 2 || (pad > 0 && (count + pad) % 4 != 0)) {
    // One leftover character has six bits, too few for a byte, so "YWJjZ" is refused. "YQ=="
    // passes with count 2 and pad 2, while "YWJj=" fails because nothing is lacking there.
    return Fail("content is not base64");
  }
  // Two characters carry 12 bits, of which the low four are filler: "YQ" gives 1552, and 1552 >> 4
  // is 97, "a". Three carry 18 bits, with two of filler.
  if (count == 2) out += static_cast<char>(bits >> 4);
  if (count == 3) {
    out += static_cast<char>(bits >> 10);
    out += static_cast<char>(bits >> 2);
  }
  return out;
}

// Inflates gzip (or zlib) data, member after member, stopping as soon as
// the output would pass max.
Result<std::string> gunzip(std::string_view data, std::size_t max) {
  // Zeroed fields make zlib use its own allocator, and inflateInit2 reads them, so they must be
  // set before it.
  z_stream z{};
  // 15 + 32: the largest window, and the gzip or zlib header told apart.
  if (inflateInit2(&z, 15 + 32) != Z_OK) return Fail("content: cannot start inflating");
  std::string out;
  // The const_cast only satisfies the type of next_in; inflate reads the input and does not write
  // to it.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  char chunk[65536];
  int rc = Z_OK;
  for (;;) {
    // The same chunk is handed out afresh each round, as its bytes were appended to out in the
    // round before.
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    const std::size_t got = sizeof chunk - z.avail_out;
    // Tested before the append, so out never grows past max and at most one chunk is held beyond
    // it. Output of exactly max bytes passes.
    if (out.size() + got > max) {
      inflateEnd(&z);
      return Fail("content expands to more than " + std::to_string(max) + " bytes");
    }
    out.append(chunk, got);
    // The end of a member is the end of the data only when no input is left. inflateReset keeps
    // the input position, so the next round starts at the following member's header.
    if (rc == Z_STREAM_END) {
      if (z.avail_in == 0) break;
      // Another member follows, as gzip itself writes for concatenated
      // files.
      if (inflateReset(&z) != Z_OK) break;
      continue;
    }
    // inflate could make no progress and has no input left, so the stream was cut off before its
    // end. Empty data ends here on the first round.
    if (rc == Z_BUF_ERROR && z.avail_in == 0) {
      inflateEnd(&z);
      return Fail("content is not gzip data: it ends early");
    }
    if (rc != Z_OK) {
      // The text is copied while the stream still exists, and only then is the stream released.
      std::string why = z.msg != nullptr ? z.msg : "inflate failed";
      inflateEnd(&z);
      return Fail("content is not gzip data: " + why);
    }
  }
  inflateEnd(&z);
  return out;
}

// Works in two steps: the keys are first collected as text, then permissions and content are
// interpreted. The keys of a mapping come in any order, so encoding may follow the content it
// applies to. index counts from 1 and serves the messages only.
Result<void> decodeWriteFile(const yaml::Node& item, std::size_t index, WriteFile* f) {
  const std::string entry = "write_files entry " + std::to_string(index);
  if (item.kind() != yaml::Node::Kind::kMapping) {
    return Fail(lineError(item.line(), entry + " is not a mapping"));
  }
  f->Line = item.line();
  std::string permissions;
  // Errors point at the key's own value where there is one, and at the entry otherwise.
  int content_line = item.line();
  int permissions_line = item.line();
  bool has_path = false;
  TRY(yaml::ForEachKey(&item, [&](std::string_view key, const yaml::Node& v) -> Result<void> {
    if (key == "path") {
      has_path = true;
      return yaml::DecodeText(&v, &f->Path);
    }
    if (key == "content") {
      content_line = v.line();
      return yaml::DecodeText(&v, &f->Content);
    }
    if (key == "encoding") return yaml::DecodeText(&v, &f->Encoding);
    if (key == "owner") {
      TRY(yaml::DecodeText(&v, &f->Owner));
      // DecodeText has overwritten the default by now, so an empty owner needs it put back.
      if (f->Owner.empty()) f->Owner = "root:root";
      return {};
    }
    if (key == "permissions") {
      permissions_line = v.line();
      return yaml::DecodeText(&v, &permissions);
    }
    if (key == "append") return yaml::DecodeBool(&v, &f->Append);
    if (key == "defer") return yaml::DecodeBool(&v, &f->Defer);
    return {};
  }));
  if (!has_path || f->Path.empty()) {
    return Fail(lineError(item.line(), entry + " has no path"));
  }
  // Without permissions, or with an empty text, Mode keeps its default of 0644.
  if (!permissions.empty()) {
    auto mode = ParseMode(permissions);
    if (!mode) return Fail(lineError(permissions_line, entry + ": " + mode.error().message()));
    f->Mode = *mode;
  }
  // Content is replaced by its decoded form while Encoding stays as written, so a reader of the
  // record must not decode Content again.
  auto content = DecodeContent(f->Content, f->Encoding, kMaxWriteFileBytes);
  if (!content) return Fail(lineError(content_line, entry + ": " + content.error().message()));
  f->Content = std::move(*content);
  return {};
}

Result<void> decodeWriteFiles(const yaml::Node& v, Actions* a) {
  // Entries gather in a local vector that is moved into *a at the end, so a failing entry leaves
  // a->WriteFiles as it was.
  std::vector<WriteFile> files;
  std::size_t total = 0;
  TRY(yaml::ForEachItem(&v, [&](const yaml::Node& item) -> Result<void> {
    WriteFile f;
    TRY(decodeWriteFile(item, files.size() + 1, &f));
    // Counts decoded bytes. Each entry holds at most 16 MiB, so four full ones just reach the
    // limit of 64 MiB and one byte more is refused.
    total += f.Content.size();
    if (total > kMaxWriteFilesBytes) {
      return Fail(lineError(item.line(), "write_files: the contents come to more than " +
                                             std::to_string(kMaxWriteFilesBytes) + " bytes"));
    }
    files.push_back(std::move(f));
    return {};
  }));
  a->WriteFiles = std::move(files);
  return {};
}

Result<void> decodePackages(const yaml::Node& v, Actions* a) {
  std::vector<Package> packages;
  TRY(yaml::ForEachItem(&v, [&](const yaml::Node& item) -> Result<void> {
    const std::string entry = "packages entry " + std::to_string(packages.size() + 1);
    Package p;
    // The scalar's literal text is taken, whatever YAML type it looks like.
    if (isScalar(item) && !yaml::IsNull(&item)) {
      p.Name = std::string(item.value());
    } else if (item.kind() == yaml::Node::Kind::kSequence && !item.items().empty() &&
               item.items().size() <= 2) {
      TRY(yaml::DecodeText(item.items()[0], &p.Name));
      // A list of one item leaves Version empty, and Spec then gives the name alone.
      if (item.items().size() == 2) TRY(yaml::DecodeText(item.items()[1], &p.Version));
    } else {
      return Fail(lineError(item.line(), entry + " is neither a name nor a [name, version] pair"));
    }
    if (p.Name.empty()) return Fail(lineError(item.line(), entry + " has an empty name"));
    packages.push_back(std::move(p));
    return {};
  }));
  a->Packages = std::move(packages);
  return {};
}

Result<void> decodeRunCmd(const yaml::Node& v, Actions* a) {
  std::vector<Command> commands;
  TRY(yaml::ForEachItem(&v, [&](const yaml::Node& item) -> Result<void> {
    const std::string entry = "runcmd entry " + std::to_string(commands.size() + 1);
    Command c;
    c.Line = item.line();
    if (isScalar(item) && !yaml::IsNull(&item)) {
      // A text becomes the single element of Argv and is left unsplit for the shell.
      c.Shell = true;
      c.Argv = {std::string(item.value())};
    } else if (item.kind() == yaml::Node::Kind::kSequence && !item.items().empty()) {
      TRY(yaml::DecodeTextList(&item, &c.Argv));
      // The branch admits only lists with an item, so there is a first element to look at.
      if (c.Argv[0].empty()) {
        return Fail(lineError(item.line(), entry + ": the program's name is empty"));
      }
    } else {
      return Fail(lineError(item.line(), entry + " is neither a text nor a list of texts"));
    }
    commands.push_back(std::move(c));
    return {};
  }));
  a->RunCmd = std::move(commands);
  return {};
}

// Pairs each key with its decoder. package_update needs a lambda because DecodeBool fills a bool,
// not an Actions.
constexpr yaml::Field<Actions> kActionsFields[] = {
    {"write_files", decodeWriteFiles},
    {"packages", decodePackages},
    {"package_update",
     [](const yaml::Node& v, Actions* a) { return yaml::DecodeBool(&v, &a->PackageUpdate); }},
    {"runcmd", decodeRunCmd},
};

}  // namespace

// The table is static, so the span stays valid for the whole run.
std::span<const yaml::Field<Actions>> ActionsFields() { return kActionsFields; }

Result<void> DecodeActions(const yaml::Node& node, Actions* out) {
  return yaml::DecodeFields(&node, ActionsFields(), out);
}

Result<Actions> ParseActions(std::string_view text) {
  Actions a;
  TRY(parseSeedFile(userDataYAML(text), "user-data",
                    [&](const yaml::Node& root) { return DecodeActions(root, &a); }));
  return a;
}

Result<std::string> DecodeContent(std::string_view content, std::string_view encoding,
                                  std::size_t max) {
  // Lowered for the comparisons only; the error below quotes the encoding as written.
  const std::string e = platform::ToLower(encoding);
  std::string out;
  if (e.empty() || e == "text/plain") {
    out = std::string(content);
  } else if (e == "b64" || e == "base64") {
    out = TRY(base64(content));
  } else if (e == "gz" || e == "gzip") {
    out = TRY(gunzip(content, max));
  } else if (e == "gz+b64" || e == "gzip+base64" || e == "gz+base64") {
    // The base64 layer comes off first; max bounds the expanded bytes, not the compressed ones.
    out = TRY(gunzip(TRY(base64(content)), max));
  } else {
    return Fail("encoding " + Quote(encoding) +
                " is not one of b64, base64, gz, gzip, gz+b64, gzip+base64 and gz+base64");
  }
  // gunzip has kept to max by itself, so this catches plain and base64 content.
  if (out.size() > max) {
    return Fail("content of " + std::to_string(out.size()) + " bytes is larger than " +
                std::to_string(max) + " bytes");
  }
  return out;
}

Result<mode_t> ParseMode(std::string_view text) {
  std::string_view t = platform::TrimSpace(text);
  if (t.starts_with("0o") || t.starts_with("0O")) t.remove_prefix(2);
  while (t.size() > 1 && t.front() == '0') t.remove_prefix(1);
  // Leading zeros are gone by now, so "00644" counts as three digits and "10000" as five. The loop
  // that strips them keeps the last character, which lets "0" through.
  bool octal = !t.empty() && t.size() <= 4 &&
               t.find_first_not_of("01234567") == std::string_view::npos;
  mode_t mode = 0;
  // Runs over refused text too, but that value is dropped by the test below. "755" gives 7*64 +
  // 5*8 + 5 = 493.
  for (char c : t) mode = mode * 8 + static_cast<mode_t>(c - '0');
  if (!octal || mode > 07777) {
    return Fail("permissions " + Quote(text) + " is not an octal mode from 0000 to 7777");
  }
  return mode;
}

std::string ModeText(mode_t mode) {
  std::string out(4, '0');
  for (int i = 3; i >= 0; --i) {
    // Fills from the right, three bits at a time: 0644 yields 4, 4, 6 and then 0. Bits above 07777
    // are dropped.
    out[i] = static_cast<char>('0' + (mode & 7));
    mode >>= 3;
  }
  return out;
}

}  // namespace bootwright::cloudinit
