// SPDX-License-Identifier: Apache-2.0
// Preloaded into the passes of the sandbox (sandbox.sh): a mount(2) of an
// iso9660 or vfat volume, which this machine's kernel may not be able to
// mount, is handed to $SB/stubs/mount with the arguments mount(8) would
// take ("-o ro,nosuid,nodev,noexec -t TYPE DEVICE DIR"), its output
// discarded: exit status 0 is success, anything else EINVAL, as the
// kernel answers for a volume it cannot read. Every other mount(2) goes to
// the kernel. umount2(2) runs $SB/stubs/umount DIR first, when there is
// one, for the tests that watch the release.
// With SB_SEED_BIND set (bench/pass.sh, which times passes), no program
// is run: the mount is a read-only bind mount of that directory, made here,
// and umount2(2) goes to the kernel alone.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// Runs $SB/stubs/NAME with argv, its output discarded; its wait status, or
// -1 when it cannot be started.
static int run_stub(const char* sb, const char* name, char** argv) {
  char stub[4096];
  snprintf(stub, sizeof stub, "%s/stubs/%s", sb, name);
  if (access(stub, X_OK) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int err = posix_spawn(&pid, stub, &fa, NULL, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  if (err != 0) return -1;
  int status;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

int umount2(const char* target, int flags) {
  const char* sb = getenv("SB");
  if (sb != NULL && getenv("SB_SEED_BIND") == NULL) {
    char* argv[] = {"umount", (char*)target, NULL};
    (void)run_stub(sb, "umount", argv);
  }
  return (int)syscall(SYS_umount2, target, flags);
}

int mount(const char* source, const char* target, const char* type, unsigned long flags,
          const void* data) {
  const char* sb = getenv("SB");
  if (sb == NULL || type == NULL || (strcmp(type, "iso9660") != 0 && strcmp(type, "vfat") != 0) ||
      (flags & (MS_BIND | MS_REMOUNT | MS_MOVE)) != 0) {
    return (int)syscall(SYS_mount, source, target, type, flags, data);
  }
  const char* bind = getenv("SB_SEED_BIND");
  if (bind != NULL) {
    if (syscall(SYS_mount, bind, target, NULL, MS_BIND, NULL) != 0) return -1;
    if (syscall(SYS_mount, NULL, target, NULL, MS_REMOUNT | MS_BIND | (flags & ~MS_SILENT),
                NULL) != 0) {
      int err = errno;
      syscall(SYS_umount2, target, 0);
      return errno = err, -1;
    }
    return 0;
  }
  char opts[64];
  snprintf(opts, sizeof opts, "%s%s%s%s", (flags & MS_RDONLY) ? "ro" : "rw",
           (flags & MS_NOSUID) ? ",nosuid" : "", (flags & MS_NODEV) ? ",nodev" : "",
           (flags & MS_NOEXEC) ? ",noexec" : "");
  char* argv[] = {"mount", "-o", opts, "-t", (char*)type, (char*)source, (char*)target, NULL};
  int status = run_stub(sb, "mount", argv);
  if (status == -1) return errno = ENODEV, -1;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
  return errno = EINVAL, -1;
}
