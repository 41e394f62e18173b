// SPDX-License-Identifier: Apache-2.0
// network-config parsing, version 1 and version 2, and the unit files
// written from it. A record that parses survives being encoded, written,
// read back and decoded, unchanged; each note of what is not applied is one
// line of printable text with its line number; a version 2 document gives
// no entry that would match every interface. For every physical entry that
// writeInterfaceFiles accepts, the files it wrote are its .network file
// and, when the entry is matched by MAC address and has a name, its .link
// file, right inside the unit directory, with nothing but the expected
// sections and keys, one per line. An entry it refuses leaves no file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz.h"
#include "fuzz/round_trip.h"
#include "internal/backend/network/units.h"
#include "internal/cloudinit/network.h"

namespace cloudinit = bootwright::cloudinit;
namespace network = bootwright::backend::network;
namespace fs = std::filesystem;

namespace {

// How many physical entries of one input get files written.
constexpr std::size_t kMaxEntries = 4;


// Every regular file under root, by path; anything that is neither a
// regular file nor a directory stops the run.
std::map<std::string, std::string> FilesUnder(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    fs::file_status st = e.symlink_status();
    if (fs::is_directory(st)) continue;
    FUZZ_CHECK(fs::is_regular_file(st), "not a regular file: " + e.path().string());
    files[e.path().string()] = bootwright::fuzz::ReadIfAny(e.path()).value_or("");
  }
  return files;
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// Checks a unit file line by line against the sections and keys it may
// hold, and returns how often each section and each key occurs.
std::map<std::string, int> Structure(
    const std::string& path, const std::string& text,
    const std::map<std::string, std::set<std::string>>& allowed) {
  FUZZ_CHECK(text.ends_with('\n'), path + ":\n" + text);
  std::map<std::string, int> counts;
  std::string section;
  for (std::string_view line : Lines(text)) {
    FUZZ_CHECK(line.find_first_of(std::string_view("\r\0", 2)) ==
                       std::string_view::npos &&
                   !line.ends_with('\\'),
               path + ":\n" + text);
    if (line.empty()) continue;
    if (line.front() == '[') {
      section = std::string(line.substr(1, line.size() - 2));
      FUZZ_CHECK(line.back() == ']' && allowed.contains(section),
                 path + ":\n" + text);
      ++counts["[" + section + "]"];
      continue;
    }
    std::size_t eq = line.find('=');
    FUZZ_CHECK(eq != std::string_view::npos && allowed.contains(section) &&
                   allowed.at(section).contains(std::string(line.substr(0, eq))),
               path + ":\n" + text);
    ++counts[std::string(line.substr(0, eq))];
  }
  return counts;
}

void CheckUnitFiles(const cloudinit::NetworkEntry& e) {
  const std::string root = bootwright::fuzz::FreshDir("net");
  const std::string dir = root + "/network";
  auto r = network::writeInterfaceFiles(bootwright::platform::Root(), dir, e);
  std::map<std::string, std::string> files = FilesUnder(root);
  if (!r) {
    FUZZ_CHECK(files.empty(), "refused (" + r.error().message() +
                                  "), yet wrote " + files.begin()->first);
    return;
  }
  const bool by_name = !network::matchedByMAC(e);
  const std::string base = dir + "/" + network::unitBaseName(e);
  FUZZ_CHECK(base.starts_with(dir + (by_name ? "/71-cloud-init-" : "/70-cloud-init-")), base);
  const bool link = !by_name && !e.Name.empty();
  std::size_t want = link ? 2 : 1;
  FUZZ_CHECK(files.size() == want && files.contains(base + ".network") &&
                 (!link || files.contains(base + ".link")),
             "wrote " + files.begin()->first + " and " +
                 std::to_string(files.size() - 1) + " more");

  int statics = 0, gateways = 0;
  for (const cloudinit::Subnet& s : e.Subnets) {
    if (!s.IsStatic()) continue;
    ++statics;
    if (!s.Gateway.empty()) ++gateways;
  }
  const std::string& net = files[base + ".network"];
  auto counts = Structure(base + ".network", net,
                          {{"Match", {"MACAddress", "Name", "Driver"}},
                           {"Link", {"MTUBytes", "RequiredForOnline"}},
                           {"Network", {"DHCP", "IPv6AcceptRA", "Gateway"}},
                           {"Address", {"Address"}},
                           {"DHCPv4", {"ClientIdentifier", "RouteMetric", "UseDNS"}},
                           {"DHCPv6", {"RouteMetric", "UseDNS"}}});
  // A name, a driver or both; Name= once for a name (the names other
  // entries claim come only from a pass, which this does not run).
  FUZZ_CHECK(counts["[Match]"] == 1 &&
                 (by_name ? counts["Name"] == (e.MatchName.empty() ? 0 : 1) &&
                                counts["Driver"] == (e.MatchDriver.empty() ? 0 : 1)
                          : counts["MACAddress"] == 1 && counts["Name"] == 0) &&
                 counts[by_name ? "MACAddress" : "Driver"] == 0 &&
                 counts["[Network]"] == 1 && counts["DHCP"] <= 1 &&
                 counts["Gateway"] == gateways &&
                 counts["[Address]"] == statics && counts["Address"] == statics,
             net);
  FUZZ_CHECK(net.starts_with(!by_name ? "[Match]\nMACAddress=" + e.MACAddress + "\n"
                             : !e.MatchName.empty() ? "[Match]\nName=" + e.MatchName + "\n"
                                                    : "[Match]\nDriver=" + e.MatchDriver + "\n"),
             net);
  if (link) {
    const std::string& link = files[base + ".link"];
    auto lc = Structure(base + ".link", link,
                        {{"Match", {"MACAddress"}}, {"Link", {"Name"}}});
    FUZZ_CHECK(lc["[Match]"] == 1 && lc["MACAddress"] == 1 &&
                   lc["[Link]"] == 1 && lc["Name"] == 1,
               link);
    FUZZ_CHECK(link.ends_with("\nName=" + e.Name + "\n"), link);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<cloudinit::NetworkNote> notes;
  auto n = cloudinit::ParseNetworkConfig(text, &notes);
  if (!n) {
    FUZZ_CHECK(n.error().message().starts_with("parsing network-config: yaml: "),
               n.error().message());
    return 0;
  }
  // The pass logs each note as a line of its own.
  for (const cloudinit::NetworkNote& note : notes) {
    FUZZ_CHECK(note.line >= 1 && !note.message.empty() &&
                   std::none_of(note.message.begin(), note.message.end(),
                                [](char c) { return c == '\n' || c == '\r' || c == '\0'; }),
               std::to_string(note.line) + ": " + note.message);
  }
  if (n->Version == 2) {
    for (const cloudinit::NetworkEntry& e : n->Physical()) {
      FUZZ_CHECK(!e.MACAddress.empty() || !e.MatchName.empty() || !e.MatchDriver.empty(),
                 "a version 2 entry that matches every interface");
    }
  }
  bootwright::fuzz::CheckRoundTrip(*n, cloudinit::EncodeNetworkConfig,
                                   cloudinit::DecodeNetworkConfig);
  std::vector<cloudinit::NetworkEntry> physical = n->Physical();
  if (physical.size() > kMaxEntries) physical.resize(kMaxEntries);
  for (const cloudinit::NetworkEntry& e : physical) CheckUnitFiles(e);
  return 0;
}
