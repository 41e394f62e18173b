// SPDX-License-Identifier: Apache-2.0
// A FUSE file system with two files of 64 MiB that never answer, as a
// block device whose server is gone: "read-blocks", whose reads never
// return, and "open-blocks", whose open never returns. For drive_test.sh,
// which mounts it in its sandbox's own mount namespace only:
// stuck_file MOUNTPOINT (in the foreground; end it with SIGKILL).
#define FUSE_USE_VERSION 31
#include <errno.h>
#include <fuse.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int getattr_(const char* path, struct stat* st, struct fuse_file_info* fi) {
  (void)fi;
  memset(st, 0, sizeof *st);
  if (strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
  }
  if (strcmp(path, "/read-blocks") != 0 && strcmp(path, "/open-blocks") != 0) return -ENOENT;
  st->st_mode = S_IFREG | 0644;
  st->st_nlink = 1;
  st->st_size = 64 << 20;
  return 0;
}

static int open_(const char* path, struct fuse_file_info* fi) {
  (void)fi;
  if (strcmp(path, "/open-blocks") == 0) {
    for (;;) pause();
  }
  return strcmp(path, "/read-blocks") == 0 ? 0 : -ENOENT;
}

static int read_(const char* path, char* buf, size_t size, off_t off, struct fuse_file_info* fi) {
  (void)path, (void)buf, (void)size, (void)off, (void)fi;
  for (;;) pause();
}

static const struct fuse_operations ops = {.getattr = getattr_, .open = open_, .read = read_};

int main(int argc, char** argv) {
  char* args[] = {argv[0], "-f", argc > 1 ? argv[1] : NULL, NULL};
  return fuse_main(3, args, &ops, NULL);
}
