#include "internal/cloudinit/datasource.h"

#include <string>
#include <utility>

#include "internal/platform/files.h"
#include "internal/platform/process.h"

namespace bootwright::cloudinit {

using platform::Error;
using platform::Fail;

const Error ErrNoDataSource("no cloud-init data source found");

Result<std::string> findDevice() {
  std::string looked_for;
  for (std::string_view path : candidateDevices) {
    if (platform::Exists(std::string(path))) return std::string(path);
    if (!looked_for.empty()) looked_for += ' ';
    looked_for += path;
  }
  return Fail(Error::Wrap("", ErrNoDataSource, " (looked for [" + looked_for + "])"));
}

Result<void> mount(const std::string& device, const std::string& dir) {
  std::optional<Error> last;
  for (const char* type : {"iso9660", "vfat"}) {
    platform::Outcome o = platform::RunCommand(
        {.program = "mount", .args = {"-o", "ro", "-t", type, device, dir}});
    if (!o.error) return {};
    last = Error::Wrap(std::string(type) + ": ", *o.error, ": " + o.output);
  }
  return Fail(*last);
}

namespace {

Cleanup releaser(std::string dir) {
  return [dir = std::move(dir)] {
    platform::RunCommand(
        {.program = "umount", .args = {dir}, .output = platform::Output::kDiscard});
    (void)platform::RemoveAll(dir);
  };
}

}  // namespace

Result<Found> FindDataSource() {
  std::string device = TRY(findDevice());
  auto dir = platform::MkdirTemp("bootwright-*");
  if (!dir) return Fail(Error::Wrap("creating mount point: ", dir.error()));
  if (auto m = mount(device, *dir); !m) {
    (void)platform::RemoveAll(*dir);
    return Fail(Error::Wrap("mounting " + device + ": ", m.error()));
  }
  Cleanup release = releaser(*dir);
  auto data = LoadFromDir(*dir);
  if (!data) {
    release();
    return Fail(data.error());
  }
  return Found{std::move(*data), std::move(release)};
}

Result<Data> LoadFromDir(const std::string& dir) {
  UserData user = TRY(LoadUserData(platform::JoinPath(dir, "user-data")));
  NetworkConfig net;
  std::string net_path = platform::JoinPath(dir, "network-config");
  if (platform::Exists(net_path)) net = TRY(LoadNetworkConfig(net_path));
  return Data{std::make_shared<const UserData>(std::move(user)),
              std::make_shared<const NetworkConfig>(std::move(net))};
}

}  // namespace bootwright::cloudinit
