// SPDX-License-Identifier: Apache-2.0
#include "internal/state/state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "internal/platform/dirs.h"
#include "internal/platform/path.h"
#include "internal/platform/read.h"
#include "internal/platform/replace.h"
#include "internal/state/state_internal.h"
#include "internal/yaml/yaml.h"

namespace bootwright::state {

using platform::Error;
using platform::Fail;

Result<std::string> Encode(const State& s) {
  yaml::Document doc;
  std::vector<yaml::Document::KeyValue> pairs = {
      {"user_data", s.UserData ? cloudinit::EncodeUserData(doc, *s.UserData) : doc.Null()},
      {"network_config",
       s.NetworkConfig ? cloudinit::EncodeNetworkConfig(doc, *s.NetworkConfig) : doc.Null()},
      {"package_upgrade_applied", doc.Bool(s.PackageUpgradeApplied)},
  };
  if (!s.WrittenFiles.empty()) {
    std::vector<const yaml::Node*> files;
    for (const WrittenFile& f : s.WrittenFiles) {
      files.push_back(doc.Mapping({{"path", doc.Text(f.Path)},
                                   {"entry", doc.Text(f.Entry)},
                                   {"content", doc.Text(f.Content)}}));
    }
    pairs.push_back({"written_files", doc.Sequence(files)});
  }
  if (!s.InstalledPackages.empty()) {
    pairs.push_back({"installed_packages", doc.Texts(s.InstalledPackages)});
  }
  if (!s.PackageUpdateInstance.empty()) {
    pairs.push_back({"package_update_instance", doc.Text(s.PackageUpdateInstance)});
  }
  if (!s.RunCmdInstance.empty()) {
    pairs.push_back({"runcmd_instance", doc.Text(s.RunCmdInstance)});
  }
  std::string text = TRY(yaml::Emit(doc.Mapping(pairs)));
  // A file that Load would refuse must not replace a readable one: every
  // later pass would fail until someone removed it.
  if (text.size() > yaml::kMaxFileBytes) {
    return Fail("state of " + std::to_string(text.size()) +
                " bytes is larger than the limit of " +
                std::to_string(yaml::kMaxFileBytes) + " bytes");
  }
  return text;
}

namespace {

// A record of the state, in place of *out; null gives none.
template <class Record>
Result<void> decodeRecord(const yaml::Node& node,
                          Result<void> (*decode)(const yaml::Node&, Record*),
                          std::shared_ptr<const Record>* out) {
  out->reset();
  if (yaml::IsNull(&node)) return {};
  Record record;
  TRY(decode(node, &record));
  *out = std::make_shared<const Record>(std::move(record));
  return {};
}

Result<void> decodeWrittenFiles(const yaml::Node& node, std::vector<WrittenFile>* out) {
  out->clear();
  return yaml::ForEachItem(&node, [&](const yaml::Node& item) -> Result<void> {
    static constexpr yaml::Field<WrittenFile> kFields[] = {
        {"path", [](const yaml::Node& v, WrittenFile* f) { return yaml::DecodeText(&v, &f->Path); }},
        {"entry",
         [](const yaml::Node& v, WrittenFile* f) { return yaml::DecodeText(&v, &f->Entry); }},
        {"content",
         [](const yaml::Node& v, WrittenFile* f) { return yaml::DecodeText(&v, &f->Content); }},
    };
    WrittenFile f;
    TRY(yaml::DecodeFields(&item, std::span<const yaml::Field<WrittenFile>>(kFields), &f));
    out->push_back(std::move(f));
    return {};
  });
}

}  // namespace

Result<State> Decode(std::string_view text) {
  State s;
  // The file is our own writing, and its records can take several times
  // the bytes of the seed files they came from (a flow list written one
  // indented line per item), so the seed files' byte limit would refuse a
  // state that a pass has just saved. The cap on what Load reads bounds it
  // instead (and what aliases may add), and the node budget is left to it
  // too, so that a state written by an earlier version, from seeds that
  // were not held to a node budget, still reads; the nesting limit stays.
  yaml::Limits limits;
  limits.max_bytes = yaml::kMaxFileBytes;
  limits.max_nodes = SIZE_MAX;
  const yaml::Document doc = TRY(yaml::Parse(text, limits));
  TRY(yaml::ForEachKey(doc.root(), [&](std::string_view key, const yaml::Node& v) -> Result<void> {
    if (key == "user_data") return decodeRecord(v, cloudinit::DecodeUserData, &s.UserData);
    if (key == "network_config") {
      return decodeRecord(v, cloudinit::DecodeNetworkConfig, &s.NetworkConfig);
    }
    if (key == "package_upgrade_applied") {
      return yaml::DecodeBool(&v, &s.PackageUpgradeApplied);
    }
    if (key == "written_files") return decodeWrittenFiles(v, &s.WrittenFiles);
    if (key == "installed_packages") return yaml::DecodeTextList(&v, &s.InstalledPackages);
    if (key == "package_update_instance") return yaml::DecodeText(&v, &s.PackageUpdateInstance);
    if (key == "runcmd_instance") return yaml::DecodeText(&v, &s.RunCmdInstance);
    return {};
  }));
  return s;
}

Result<std::string> EncodeForSave(const State& s) {
  auto text = Encode(s);
  if (!text) return Fail(Error::Wrap("encoding state: ", text.error()));
  return text;
}

namespace {

// Whether path (through links, as Load reads it) already holds text as Save
// would leave it: a regular file of mode 0600, owned by this user, with
// these bytes. Anything else, a file that cannot be read included, is
// replaced.
bool holdsAlready(const std::string& path, std::string_view text) {
  std::size_t size = 0;
  auto fd = platform::OpenRegularFile(path, &size, platform::Links::kFollow);
  if (!fd || size != text.size()) return false;
  struct stat st;
  if (::fstat(fd->get(), &st) != 0 || (st.st_mode & 07777) != 0600 ||
      st.st_uid != ::geteuid()) {
    return false;
  }
  auto bytes = platform::ReadAll(fd->get(), path, text.size() + 1);
  return bytes && *bytes == text;
}

}  // namespace

Result<State> Load(const std::string& path) {
  // Through links, but only a regular file: a FIFO or a device at the path
  // must neither hold the boot nor flood it.
  auto bytes = platform::ReadRegularFile(path, yaml::kMaxFileBytes);
  if (!bytes) {
    if (bytes.error().IsNotExist()) return State{.FirstRun = true};
    return Fail(Error::Wrap("reading state " + path + ": ", bytes.error()));
  }
  auto s = Decode(*bytes);
  if (!s) return Fail(Error::Wrap("parsing state " + path + ": ", s.error()));
  s->FirstRun = false;
  return s;
}

Result<void> Save(const std::string& path, const State& s) {
  return SaveEncoded(path, TRY(EncodeForSave(s)));
}

Result<void> SaveEncoded(const std::string& path, std::string_view text) {
  const std::string dir = platform::DirName(path);
  // A directory made now is flushed into its parent, so that it cannot be
  // lost with the state file in it.
  if (auto r = platform::MkdirAll(dir, 0700, /*sync_parents=*/true); !r) {
    return Fail(Error::Wrap("creating state directory: ", r.error()));
  }
  if (holdsAlready(path, text)) return {};
  // A new file beside the old one, flushed to disk before the rename and
  // the directory after it: a power cut leaves either the old state or the
  // new one, never an empty file, and removes nothing that a saved state
  // records. Temporary files that a save cut short left go first. Always
  // 0600: it holds the password hash.
  auto file = platform::FileReplacement::Begin(path, 0600,
                                               platform::Ownership::kFresh);
  if (!file) return Fail(Error::Wrap("writing state " + path + ": ", file.error()));
  if (auto r = file->Write(text); !r) {
    return Fail(Error::Wrap("writing state " + file->temp_path() + ": ", r.error()));
  }
  if (auto r = file->Commit(); !r) {
    return Fail(Error::Wrap("renaming state " + file->temp_path() + ": ", r.error()));
  }
  return {};
}

}  // namespace bootwright::state
