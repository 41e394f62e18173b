// SPDX-License-Identifier: Apache-2.0
#include "internal/cloudinit/metadata.h"

#include "internal/cloudinit/seed_file.h"

namespace bootwright::cloudinit {

namespace {

// Reads meta-data into a MetaData by a table that pairs each key with its decoder; LoadMetaData
// reads the file and hands the text to ParseMetaData, which runs the table over the document's
// root.
constexpr yaml::Field<MetaData> kMetaDataFields[] = {
    {"instance-id",
     [](const yaml::Node& v, MetaData* m) { return yaml::DecodeText(&v, &m->InstanceID); }},
    {"local-hostname",
     [](const yaml::Node& v, MetaData* m) { return yaml::DecodeText(&v, &m->LocalHostname); }},
};

}  // namespace

std::span<const yaml::Field<MetaData>> MetaDataFields() { return kMetaDataFields; }

Result<MetaData> ParseMetaData(std::string_view text) {
  MetaData m;
  TRY(parseSeedFile(text, "meta-data", [&](const yaml::Node& root) {
    return yaml::DecodeFields(&root, MetaDataFields(), &m);
  }));
  return m;
}

Result<MetaData> LoadMetaData(const std::string& path) {
  // A read failure returns from here before any parsing starts.
  return ParseMetaData(TRY(readSeedFile(path, "meta-data")));
}

}  // namespace bootwright::cloudinit
