// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/network/resolver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "internal/backend/network/resolver_internal.h"
#include "internal/platform/testing.h"

namespace bootwright::backend::network {
namespace {

namespace fs = std::filesystem;
using cloudinit::NetworkEntry;

using testing::ReadText;
using testing::TempDirTest;
using testing::WriteText;

using ResolvedConfTest = TempDirTest;

// Checks the resolved.conf editing at two levels. Tests on the fixture write a file in its
// temporary directory, run writeResolvedConf on it and compare the whole text afterwards, so lines
// that should stay are checked along with the changed ones. Another test calls setResolveDirective
// on line lists alone, to pin down which line counts as the key. The last one covers failures,
// where the error text and the untouched file both matter.
TEST_F(ResolvedConfTest, ExampleTable) {
  struct Case {
    const char* name;
    const char* before;  // nullptr: the file is missing
    const char* after;
  };
  // In "empty file" the text splits into one empty line and no head is found, so the section is
  // appended after it and the result starts with a line feed. "only line feeds" shrinks to the
  // same case.
  static const Case kCases[] = {
      {"missing", nullptr, "[Resolve]\nDNS=a1 a2\nDomains=d1\n"},
      {"shipped template",
       "[Resolve]\n#DNS=\n#FallbackDNS=\n#Domains=\n#DNSSEC=no\n",
       "[Resolve]\nDNS=a1 a2\n#FallbackDNS=\nDomains=d1\n#DNSSEC=no\n"},
      {"commented line wins over a later one",
       "# note\n[Resolve]\n# DNS=x\nDNS=y\n",
       "# note\n[Resolve]\nDNS=a1 a2\nDNS=y\nDomains=d1\n"},
      {"insert at section end before the next head",
       "[Resolve]\nLLMNR=no\n\n[Extra]\nX=1\n",
       "[Resolve]\nLLMNR=no\n\nDNS=a1 a2\nDomains=d1\n[Extra]\nX=1\n"},
      {"no section head", "# note\n",
       "# note\n[Resolve]\nDNS=a1 a2\nDomains=d1\n"},
      {"empty file", "", "\n[Resolve]\nDNS=a1 a2\nDomains=d1\n"},
      {"trailing empty lines dropped", "[Resolve]\nDNS=x\n\n\n",
       "[Resolve]\nDNS=a1 a2\nDomains=d1\n"},
      {"only line feeds", "\n\n\n", "\n[Resolve]\nDNS=a1 a2\nDomains=d1\n"},
      {"no final line feed", "[Resolve]\nLLMNR=no",
       "[Resolve]\nLLMNR=no\nDNS=a1 a2\nDomains=d1\n"},
      {"carriage returns stay except on replaced lines",
       "[Resolve]\r\nDNS=x\r\nLLMNR=no\r\n",
       "[Resolve]\r\nDNS=a1 a2\nLLMNR=no\r\nDomains=d1\n"},
      {"a last line of blanks stays", "[Resolve]\n  \n\n",
       "[Resolve]\n  \nDNS=a1 a2\nDomains=d1\n"},
  };
  // Two entries, so that addresses have to be joined across entries and in their order: "a1" and
  // "a2" give "DNS=a1 a2". Only the second has a search domain.
  const std::vector<NetworkEntry> ns = {
      {.Type = "nameserver", .Address = {"a1"}},
      {.Type = "nameserver", .Address = {"a2"}, .Search = {"d1"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ + "/resolved.conf";
    // The rows share one path: without this, the row with a missing file would find the previous
    // row's output. Removing a file that is not there is no error.
    fs::remove(path);
    if (c.before != nullptr) WriteText(path, c.before);
    Result<void> got = writeResolvedConf(platform::Root(), path, ns);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(ReadText(path), c.after);
  }
}

// Passes the key "DNS" and the value "v" straight to setResolveDirective, with no file involved.
// Where no line matches, "DNS=v" turns up at the section's end, or below a new "[Resolve]" when no
// head was recognised, so the expected list shows which of these happened.
TEST(SetResolveDirectiveTest, WhichLineIsTheKey) {
  struct Case {
    const char* name;
    std::vector<std::string> before;
    std::vector<std::string> after;
  };
  const Case kCases[] = {
      {"blank between # and key counts",
       {"[Resolve]", "#  DNS=x"},
       {"[Resolve]", "DNS=v"}},
      {"## ; and a blank before = do not count; nor DNSSEC",
       {"[Resolve]", "##DNS=", ";DNS=", "DNS =x", "DNSSEC=no",
        "DNSStubListener=no"},
       {"[Resolve]", "##DNS=", ";DNS=", "DNS =x", "DNSSEC=no",
        "DNSStubListener=no", "DNS=v"}},
      {"lines above the head are never matched",
       {"DNS=x", "[Resolve]"},
       {"DNS=x", "[Resolve]", "DNS=v"}},
      {"a head with trailing text is not a head",
       {"[Resolve] # main", "DNS=x"},
       {"[Resolve] # main", "DNS=x", "[Resolve]", "DNS=v"}},
      {"an indented head is a head",
       {"  [Resolve]\t", "  DNS=x"},
       {"  [Resolve]\t", "DNS=v"}},
      {"a second head ends the section",
       {"[Resolve]", "LLMNR=no", "[Resolve]", "DNS=x"},
       {"[Resolve]", "LLMNR=no", "DNS=v", "[Resolve]", "DNS=x"}},
      {"only the first of two lines is replaced",
       {"[Resolve]", "DNS=x", "DNS=y"},
       {"[Resolve]", "DNS=v", "DNS=y"}},
      {"comments at the section end stay in front",
       {"[Resolve]", "# end", "", "[Other]"},
       {"[Resolve]", "# end", "", "DNS=v", "[Other]"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(setResolveDirective(c.before, "DNS", "v"), c.after);
  }
}

// Starts without a file, so the lines begin as "[Resolve]" alone. The entry has no address, yet
// "DNS=" is still written with an empty value, ahead of Domains because it is set first.
TEST_F(ResolvedConfTest, EmptyValuesAndSearchOnlyEntries) {
  const std::string path = dir_ + "/resolved.conf";
  ASSERT_TRUE(writeResolvedConf(platform::Root(), path, {{.Type = "nameserver",
                                        .Search = {"a.example", "b.example"}}})
                  .has_value());
  EXPECT_EQ(ReadText(path), "[Resolve]\nDNS=\nDomains=a.example b.example\n");
}

TEST_F(ResolvedConfTest, FailuresWriteNothing) {
  // A directory at the path cannot be read: the read error is returned.
  const std::string dir_path = dir_ + "/dir.conf";
  fs::create_directory(dir_path);
  Result<void> got = writeResolvedConf(platform::Root(), 
      dir_path, {{.Type = "nameserver", .Address = {"10.0.0.1"}}});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "read " + dir_path + ": Is a directory");

  // A missing parent directory is not created.
  const std::string orphan = dir_ + "/no/such/resolved.conf";
  // With its parent missing, the file reads as not existing and the default lines are built; the
  // error comes only from the replacement.
  got = writeResolvedConf(platform::Root(), orphan,
                          {{.Type = "nameserver", .Address = {"10.0.0.1"}}});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "open " + orphan + ": No such file or directory");
  // Looks at the topmost missing directory, so a partly created path would show too.
  EXPECT_FALSE(fs::exists(dir_ + "/no"));

  // Unsafe values are refused before the file is read or written.
  struct Case {
    const char* name;
    NetworkEntry entry;
    const char* error;
  };
  // A line feed would split the value into a second line, here a new section head, and systemd
  // joins a line ending in a backslash to the next one. The messages quote the value escaped: the
  // line feed shows as \n and the backslash doubled. The second row's address and first domain are
  // fine, so one bad value is enough to refuse the entry.
  const Case kCases[] = {
      {"line feed in an address",
       {.Type = "nameserver", .Address = {"10.0.0.1\n[Resolve]"}},
       "invalid name server address \"10.0.0.1\\n[Resolve]\": holds a line "
       "feed, carriage return or NUL byte"},
      {"trailing backslash in a search domain",
       {.Type = "nameserver",
        .Address = {"10.0.0.1"},
        .Search = {"a.example", "b.example\\"}},
       "invalid search domain \"b.example\\\\\": ends in a backslash"},
  };
  const std::string path = dir_ + "/resolved.conf";
  // A write that went through would replace "#DNS=", so finding this text again shows that none
  // did.
  WriteText(path, "[Resolve]\n#DNS=\n");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    got = writeResolvedConf(platform::Root(), path, {c.entry});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.error);
    EXPECT_EQ(ReadText(path), "[Resolve]\n#DNS=\n");
  }
}

}  // namespace
}  // namespace bootwright::backend::network
