// SPDX-License-Identifier: Apache-2.0
#include "internal/cloudinit/actions.h"

#include <zlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace bootwright::cloudinit {
namespace {

// data as one gzip member.
std::string gzip(const std::string& data) {
  // 15 + 16 asks for the largest window with a gzip header and trailer instead of the zlib ones.
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound needs the initialised stream, as the bound depends on its settings. The room must
  // hold the whole output, because deflate is called just once.
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // Z_STREAM_END shows that the single call took all the input and wrote the trailer.
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // Cuts the spare room off; left in place, its zero bytes would be read as the start of another
  // member.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Encodes with padding and without line breaks, so that gzip output, which is binary, can stand in
// the base64 cases.
std::string b64(const std::string& data) {
  static constexpr char kA[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for data shorter than two bytes.
  for (; i + 2 < data.size(); i += 3) {
    // The casts to unsigned char keep bytes of 0x80 and above from being sign-extended over their
    // neighbours.
    unsigned v = static_cast<unsigned char>(data[i]) << 16 |
                 static_cast<unsigned char>(data[i + 1]) << 8 |
                 static_cast<unsigned char>(data[i + 2]);
    // The shifts 18, 12, 6 and 0 take the four six-bit groups from the top down.
    for (int s = 18; s >= 0; s -= 6) out += kA[(v >> s) & 63];
  }
  // One byte fills two characters: "a" gives indexes 24 and 16, hence "YQ==".
  if (data.size() - i == 1) {
    unsigned v = static_cast<unsigned char>(data[i]) << 16;
    out += std::string{kA[v >> 18], kA[(v >> 12) & 63], '=', '='};
  } else if (data.size() - i == 2) {
    // Two bytes fill three characters and one "=": "ab" gives "YWI=".
    unsigned v = static_cast<unsigned char>(data[i]) << 16 |
                 static_cast<unsigned char>(data[i + 1]) << 8;
    out += std::string{kA[v >> 18], kA[(v >> 12) & 63], kA[(v >> 6) & 63], '='};
  }
  return out;
}

// Sends each case through DecodeContent with a limit of 1 MiB, far above what they hold, so that
// only the encoding decides the result.
TEST(DecodeContentTest, Encodings) {
  const std::string text = "hello\n";
  struct Case {
    const char* name;
    std::string content;
    std::string encoding;
    std::string want;  // empty: the error below
    std::string error;
  };
  // The cut gzip keeps its ten-byte header and two bytes of data: the header is accepted and the
  // input then runs out, which tells this failure from the wrong header of "plain".
  const Case cases[] = {
      {"none", text, "", text, ""},
      {"text/plain", text, "text/plain", text, ""},
      {"b64", "aGVsbG8K", "b64", text, ""},
      {"base64, upper case, folded", "aGVs\n bG8K\n", "BASE64", text, ""},
      {"padding", "YQ==", "base64", "a", ""},
      {"padding left out", "YWI", "b64", "ab", ""},
      {"gz", gzip(text), "gz", text, ""},
      {"gzip", gzip(text), "gzip", text, ""},
      {"gz+b64", b64(gzip(text)), "gz+b64", text, ""},
      {"gzip+base64", b64(gzip(text)), "gzip+base64", text, ""},
      {"gz+base64", b64(gzip(text)), "gz+base64", text, ""},
      {"two gzip members", gzip("a") + gzip("b"), "gz", "ab", ""},
      {"not base64", "a*b=", "b64", "", "content is not base64"},
      {"one character too many", "YWJjZ", "b64", "", "content is not base64"},
      {"data after padding", "YQ==YQ==", "b64", "", "content is not base64"},
      {"not gzip", "plain", "gz", "", "content is not gzip data: incorrect header check"},
      {"gzip cut short", gzip(text).substr(0, 12), "gz", "",
       "content is not gzip data: it ends early"},
      {"unknown encoding", text, "zip", "",
       "encoding \"zip\" is not one of b64, base64, gz, gzip, gz+b64, gzip+base64 and "
       "gz+base64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = DecodeContent(c.content, c.encoding, 1 << 20);
    if (c.error.empty()) {
      // ASSERT leaves the test before *got is read from a failed result.
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

TEST(DecodeContentTest, ABombStopsAtTheLimit) {
  // 64 MiB of zeros in about 64 KiB: refused once past the limit, without
  // expanding the rest.
  const std::string bomb = gzip(std::string(64u << 20, '\0'));
  // Makes sure the input really is small, so that the refusal can only come from the expanded
  // size.
  ASSERT_LT(bomb.size(), 100u << 10);
  auto got = DecodeContent(bomb, "gzip", kMaxWriteFileBytes);
  ASSERT_FALSE(got);
  // The wording is gunzip's own, which shows that it stopped while inflating; the size test at the
  // end of DecodeContent reads differently. 16777216 is 16 << 20.
  EXPECT_EQ(got.error().message(), "content expands to more than 16777216 bytes");
  // Plain content beyond the limit too.
  auto plain = DecodeContent(std::string(11, 'x'), "", 10);
  ASSERT_FALSE(plain);
  // This path knows the full size and names it, unlike the one above, which stops before it is
  // known.
  EXPECT_EQ(plain.error().message(), "content of 11 bytes is larger than 10 bytes");
}

TEST(ParseModeTest, OctalTexts) {
  struct Case {
    const char* text;
    int want;  // -1: refused
  };
  // "00644" and "10000" are both five characters long, but only the first loses its leading zeros.
  // "0x1ff" shrinks to four characters and fails on the x, and "0888" fails on its digits, not its
  // length.
  const Case cases[] = {
      {"0644", 0644}, {"644", 0644}, {"0755", 0755}, {"0o600", 0600}, {"04755", 04755},
      {"00644", 0644}, {" 0640 ", 0640}, {"0", 0},    {"7777", 07777}, {"0888", -1},
      {"10000", -1},  {"rw-r--r--", -1}, {"", -1},  {"0x1ff", -1},   {"-644", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseMode(c.text);
    if (c.want < 0) {
      ASSERT_FALSE(got);
      // The message quotes the text as it was given, before trimming and stripping.
      EXPECT_EQ(got.error().message(), "permissions \"" + std::string(c.text) +
                                           "\" is not an octal mode from 0000 to 7777");
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, static_cast<mode_t>(c.want));
    }
  }
  EXPECT_EQ(ModeText(0644), "0644");
  // A setuid bit takes the first of the four places, so no leading zero is left.
  EXPECT_EQ(ModeText(04755), "4755");
}

TEST(ParseActionsTest, Entries) {
  auto got = ParseActions(R"(#cloud-config
write_files:
  - path: /etc/a
    content: hi
  - path: /etc/b
    content: aGkK
    encoding: b64
    owner: admin:staff
    permissions: '0600'
    append: true
    defer: yes
packages:
  - curl
  - [qemu-guest-agent, "1:7.2"]
  - [jq]
package_update: true
runcmd:
  - echo one > /run/x
  - [touch, /run/y]
  - [ls, 0755, true]
)");
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->WriteFiles.size(), 2u);
  // Only path and content are given, so the other values are the defaults of WriteFile.
  EXPECT_EQ(got->WriteFiles[0], (WriteFile{"/etc/a", "hi", "", "root:root", 0644, false, false, 3}));
  // Content is decoded ("aGkK" is "hi" and a newline) while the encoding stays as written, and
  // "yes" counts as true.
  EXPECT_EQ(got->WriteFiles[1],
            (WriteFile{"/etc/b", "hi\n", "b64", "admin:staff", 0600, true, true, 5}));
  ASSERT_EQ(got->Packages.size(), 3u);
  EXPECT_EQ(got->Packages[0].Spec(), "curl");
  // The version is quoted in the YAML, and its colon reaches the package argument unchanged.
  EXPECT_EQ(got->Packages[1].Spec(), "qemu-guest-agent=1:7.2");
  EXPECT_EQ(got->Packages[2].Spec(), "jq");
  EXPECT_TRUE(got->PackageUpdate);
  ASSERT_EQ(got->RunCmd.size(), 3u);
  // A text stays whole with Shell set, redirection included; a list is split into its items with
  // Shell unset.
  EXPECT_EQ(got->RunCmd[0], (Command{true, {"echo one > /run/x"}, 18}));
  EXPECT_EQ(got->RunCmd[1], (Command{false, {"touch", "/run/y"}, 19}));
  // Scalars of a list are taken by their literal text.
  EXPECT_EQ(got->RunCmd[2].Argv, (std::vector<std::string>{"ls", "0755", "true"}));
}

// Compares whole messages, so a change of wording in the decoders has to be made here as well.
TEST(ParseActionsTest, Refusals) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"entry not a mapping", "write_files: [/etc/a]",
       "parsing user-data: yaml: line 1: write_files entry 1 is not a mapping"},
      {"no path", "write_files:\n  - content: x\n",
       "parsing user-data: yaml: line 2: write_files entry 1 has no path"},
      {"bad mode", "write_files:\n  - path: /a\n  - path: /b\n    permissions: rwx\n",
       "parsing user-data: yaml: line 4: write_files entry 2: permissions \"rwx\" is not an "
       "octal mode from 0000 to 7777"},
      {"content does not decode",
       "write_files:\n  - path: /a\n    encoding: b64\n    content: '%%'\n",
       "parsing user-data: yaml: line 4: write_files entry 1: content is not base64"},
      {"append not a boolean", "write_files:\n  - path: /a\n    append: [x]\n",
       "parsing user-data: yaml: line 3: cannot decode a sequence into a boolean"},
      {"package triple", "packages:\n  - [a, b, c]\n",
       "parsing user-data: yaml: line 2: packages entry 1 is neither a name nor a [name, "
       "version] pair"},
      {"package mapping", "packages:\n  - a\n  - {name: b}\n",
       "parsing user-data: yaml: line 3: packages entry 2 is neither a name nor a [name, "
       "version] pair"},
      {"runcmd empty list", "runcmd:\n  - []\n",
       "parsing user-data: yaml: line 2: runcmd entry 1 is neither a text nor a list of texts"},
      {"runcmd null", "runcmd:\n  - ls\n  - ~\n",
       "parsing user-data: yaml: line 3: runcmd entry 2 is neither a text nor a list of texts"},
      {"runcmd nested", "runcmd:\n  - [ls, [a]]\n",
       "parsing user-data: yaml: line 2: cannot decode a sequence into text"},
      {"runcmd empty program", "runcmd:\n  - ['', a]\n",
       "parsing user-data: yaml: line 2: runcmd entry 1: the program's name is empty"},
      {"runcmd a text", "runcmd: reboot\n",
       "parsing user-data: yaml: line 1: cannot decode a scalar into a list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseActions(c.text);
    // Ends the test at the first case that is accepted, since there would be no error to read.
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.error);
  }
}

TEST(ParseActionsTest, NothingAskedIsEmpty) {
  // fqdn is not one of the four keys, so it is passed over without an error.
  auto got = ParseActions("#cloud-config\nfqdn: a.b\n");
  ASSERT_TRUE(got);
  // Compares every field with a default Actions, so a field that is set without being asked for
  // shows up here.
  EXPECT_EQ(*got, Actions{});
}

}  // namespace
}  // namespace bootwright::cloudinit
