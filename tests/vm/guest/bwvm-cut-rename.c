// SPDX-License-Identifier: Apache-2.0
// Test guest only (the power-cut boots of tests/vm/powercut.sh): preloaded
// into the boot stage (LD_PRELOAD in a drop-in of bootwright-boot.service),
// it cuts the power when the pass is about to rename its written and
// flushed state file into place: one line on the console, then sysrq "b",
// an immediate reset without syncing or unmounting anything. Every other
// rename goes through.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

static void say(const char* line) {
  int fd = open("/dev/console", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    (void)!write(fd, line, strlen(line));
    close(fd);
  }
}

int renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath) {
  if (strcmp(newpath, "cloud-init-data.yaml") == 0 ||
      (strlen(newpath) > 21 &&
       strcmp(newpath + strlen(newpath) - 21, "/cloud-init-data.yaml") == 0)) {
    say("BWVM cut renameat: state written and flushed, not yet renamed\n");
    int fd = open("/proc/sysrq-trigger", O_WRONLY | O_CLOEXEC);
    if (fd >= 0) (void)!write(fd, "b", 1);
    pause();
  }
  int (*real)(int, const char*, int, const char*) =
      (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
  return real(olddirfd, oldpath, newdirfd, newpath);
}
