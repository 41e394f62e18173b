// SPDX-License-Identifier: Apache-2.0
// stub: stands in for the programs a pass runs (systemctl, networkctl,
// hostname, useradd, chpasswd, mount, umount, ...) and exits at once, so
// that a measured pass is bootwright's own work plus the bare cost of
// starting a program. Installed under each program's name; the name picks
// what it does:
//   mount -o ro -t iso9660 DIR MOUNTPOINT   bind-mounts the seed directory
//                                           read-only (any other file system
//                                           type fails, as mount(8) would for
//                                           a directory)
//   umount MOUNTPOINT                       unmounts it
//   anything else                           nothing
// When STUB_LOG names a file, each call appends its program name to it (the
// benchmark counts the programs of a pass that way, in a separate run).
// Built statically: no dynamic loader, the cheapest program there is.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  const char* name = std::strrchr(argv[0], '/');
  name = name != nullptr ? name + 1 : argv[0];
  if (const char* log = std::getenv("STUB_LOG"); log != nullptr) {
    int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      std::size_t n = std::strlen(name);
      char line[256];
      if (n < sizeof line) {
        std::memcpy(line, name, n);
        line[n] = '\n';
        (void)!write(fd, line, n + 1);
      }
      close(fd);
    }
  }
  if (std::strcmp(name, "mount") == 0) {
    if (argc != 7 || std::strcmp(argv[4], "iso9660") != 0) return 32;
    if (mount(argv[5], argv[6], nullptr, MS_BIND, nullptr) != 0) return 32;
    if (mount(nullptr, argv[6], nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
              nullptr) != 0) {
      umount2(argv[6], 0);
      return 32;
    }
    return 0;
  }
  if (std::strcmp(name, "umount") == 0) {
    return argc == 2 && umount2(argv[1], 0) == 0 ? 0 : 32;
  }
  return 0;
}
