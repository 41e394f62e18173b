# SPDX-License-Identifier: Apache-2.0
# Sandbox for black-box tests of the bootwright binary. Source it from a
# *_test.sh script (bash). Nothing on the machine itself changes: every pass
# runs inside new mount, UTS and network namespaces where
#   /etc                 is a tmpfs copy of the machine's /etc,
#   /var/lib, /dev       are tmpfs holding bind mounts of their original
#                        entries, plus an empty /var/lib/bootwright,
#   /run, /home, /var/log are empty tmpfs, and so is /root (mode 0700),
#                        which root's keys from a seed go to,
#   /sys                 is the read-only sysfs of the new network namespace,
#                        whose only interface is lo until a test adds one,
#                        with a tmpfs at /sys/class/block that lists only
#                        the drives the test presents (present_device),
#   TMPDIR               is $SB/tmp,
#   PATH                 starts with $SB/stubs,
# and the host name is "sandbox".
#
# Host side:
#   sb_init                   make $SB (removed at exit) with seed/, stubs/, log/;
#                             udevadm and dpkg are always stubs
#   sb_stub NAME...           put a recording stub of each NAME first on PATH; each call
#                             appends its arguments (one line, space-separated)
#                             to $SB/log/NAME.args, its standard input to
#                             $SB/log/NAME.stdin and its CI_* / DEBIAN_* entries
#                             to $SB/log/NAME.env; it prints $SB/conf/NAME.out
#                             and exits with $SB/conf/NAME.rc when they exist
#   sb_seed_image iso|vfat    build $SB/seed.img from $SB/seed/ and present the
#                             image instead of the directory
#   sb_run SCRIPT             run SCRIPT (bash text) inside the sandbox; its
#                             exit status is sb_run's
# Inside (functions available to SCRIPT):
#   bw ARGS...                run $BOOTWRIGHT; sets $rc, $out (stdout), $err (stderr)
#   bws ARGS...               the same for $BOOTWRIGHT_SEED (on the host side too),
#                             its output also left in $SB/out and $SB/err
#   expect_eq WHAT GOT WANT   fail (exit 1) with a diff when they differ
#   expect_file PATH WANT     the file's whole content is exactly WANT (give the
#                             final line feed, e.g. $'a.b.c\n')
#   expect_mode PATH MODE     octal permission bits, e.g. 600
#   present_seed              (re)present $SB/seed or $SB/seed.img as the drive,
#                             a block device "bwseed" labelled cidata
#   present_device NAME FILE  list a block device NAME (sr0, say) whose node
#                             /dev/NAME reads as FILE
#   remove_seed               take every presented drive away
#   networkd_until CHECK      start the machine's systemd-networkd (its own
#                             /run/systemd, lo up, log in $SB/networkd.log) and
#                             wait, at most about 10 s, until the shell text
#                             CHECK succeeds; fail with the addresses, routes
#                             and the daemon's log when it does not
#   networkd_stop             stop it
# The pass finds the drive by its label, read from its node, and mounts it
# with mount(2); a preloaded library (mount_shim.c) hands that call to the
# mount stub, which makes the seed's files appear at the mount point: for
# the directory seed (its node a volume that holds only the label) the
# directory is bind-mounted read-only; an image is extracted onto a tmpfs
# (isoinfo/xorriso for iso9660, mtools for vfat), since this machine's
# kernel has neither driver. It fails like mount(8) when the image is of the
# other type.

SB_LIB="${BASH_SOURCE[0]}"

sb_fail() { echo "FAIL: $*" >&2; exit 1; }

sb_init() {
  [ -n "${BOOTWRIGHT:-}" ] || sb_fail "BOOTWRIGHT (path of the built binary) is not set"
  [ "$(id -u)" = 0 ] || sb_fail "the sandbox needs root"
  SB=$(mktemp -d /tmp/bwsandbox.XXXXXX)
  # The mount shim, where every user can load it: the pass's programs,
  # some of them run as another user, inherit the preload.
  SB_SHIM=$(mktemp -d /tmp/bwshim.XXXXXX)
  chmod 755 "$SB_SHIM"
  export SB SB_SHIM BOOTWRIGHT
  trap sb_cleanup EXIT
  mkdir -p "$SB/seed" "$SB/stubs" "$SB/log" "$SB/conf" "$SB/tmp" "$SB/empty"
  _sb_write_mount_stub
  cc -shared -fPIC -O1 -o "$SB_SHIM/mount_shim.so" "$(dirname "$SB_LIB")/mount_shim.c" ||
    sb_fail "cannot build the mount shim"
  # What the directory seed's node holds: a volume with only the label.
  genisoimage -quiet -V cidata -o "$SB/label.iso" "$SB/empty"
  # Always stubs: udev events go to the machine's own udevd, whatever the
  # namespaces, and a pass must never replay one for the machine's devices;
  # /var/lib/dpkg is the machine's own, so a final stage that finds it in
  # the middle of an installation (anything installing on the machine while
  # the tests run) must not run dpkg on it.
  sb_stub udevadm dpkg
}

sb_cleanup() { rm -rf "$SB" "$SB_SHIM"; }

sb_stub() {
  local name
  for name in "$@"; do
    cat > "$SB/stubs/$name" <<STUB
#!/bin/bash
echo "\$*" >> "$SB/log/$name.args"
cat >> "$SB/log/$name.stdin"
env | grep -E '^(CI_|DEBIAN_)' >> "$SB/log/$name.env"
[ -f "$SB/conf/$name.out" ] && cat "$SB/conf/$name.out"
exit \$(cat "$SB/conf/$name.rc" 2>/dev/null || echo 0)
STUB
    chmod 755 "$SB/stubs/$name"
  done
}

sb_seed_image() {
  local kind=$1
  rm -f "$SB/seed.img"
  case $kind in
    iso) genisoimage -quiet -output "$SB/seed.img" -volid cidata -joliet -rock "$SB/seed" ;;
    vfat)
      mkfs.vfat -n CIDATA -C "$SB/seed.img" 1024 >/dev/null
      local f
      for f in "$SB/seed"/*; do mcopy -i "$SB/seed.img" "$f" ::/; done ;;
    *) sb_fail "sb_seed_image: iso or vfat" ;;
  esac
}

_sb_write_mount_stub() {
  cat > "$SB/stubs/mount" <<'STUB'
#!/bin/bash
# mount -o ro,OPTIONS -t TYPE DEVICE DIR, as the pass runs it. The options
# are applied to the mount as given.
echo "$*" >> "$SB/log/mount.args"
[[ "$1 $3" = "-o -t" && ",$2," = *,ro,* ]] || exec /usr/bin/mount "$@"
opts=$2 type=$4 dev=$5 dir=$6
[ "$(readlink -f "$dev")" = "$SB/label.iso" ] && dev=$SB/seed
fail() { echo "mount: $dir: wrong fs type, bad option, bad superblock on $dev, missing codepage or helper program, or other error." >&2; exit 32; }
[ -e "$dev" ] || { echo "mount: $dir: special device $dev does not exist." >&2; exit 32; }
if [ -d "$dev" ]; then
  [ "$type" = iso9660 ] || fail
  /usr/bin/mount --bind "$dev" "$dir" && /usr/bin/mount -o "remount,bind,$opts" "$dir"
  exit
fi
case $type in
  iso9660) isoinfo -d -i "$dev" >/dev/null 2>&1 || fail ;;
  vfat) mdir -i "$dev" ::/ >/dev/null 2>&1 || fail ;;
  *) fail ;;
esac
/usr/bin/mount -t tmpfs -o mode=0755 seed "$dir" || exit 32
case $type in
  iso9660) xorriso -osirrox on -indev "stdio:$(readlink -f "$dev")" -extract / "$dir" >/dev/null 2>&1 || { /usr/bin/umount "$dir"; fail; } ;;
  vfat) mcopy -s -n -i "$dev" '::/*' "$dir/" >/dev/null 2>&1 || { /usr/bin/umount "$dir"; fail; } ;;
esac
/usr/bin/mount -o "remount,$opts" "$dir"
STUB
  chmod 755 "$SB/stubs/mount"
}

sb_run() {
  local script=$1
  printf '%s\n' "$script" > "$SB/inner.sh"
  unshare --mount --uts --net --fork --propagation private -- \
    bash -c 'source "$1"; _sb_setup && source "$SB/inner.sh"' _ "$SB_LIB"
}

# ---- inside the namespaces ----

_sb_shadow_dir() {
  # Replaces $1 by a tmpfs that holds bind mounts of its original entries.
  local dir=$1 orig="$SB/orig${1//\//_}" e n
  mkdir -p "$orig"
  mount --rbind "$dir" "$orig" || return 1
  mount -t tmpfs -o mode=0755 tmpfs "$dir" || return 1
  for e in "$orig"/* "$orig"/.[!.]*; do
    [ -e "$e" ] || [ -L "$e" ] || continue
    n=${e##*/}
    if [ -L "$e" ]; then cp -a "$e" "$dir/$n"
    elif [ -d "$e" ]; then mkdir "$dir/$n" && mount --rbind "$e" "$dir/$n"
    else touch "$dir/$n" && mount --bind "$e" "$dir/$n"
    fi
  done
}

_sb_setup() {
  set -u
  mkdir -p "$SB/etc"
  mount -t tmpfs -o mode=0755 tmpfs "$SB/etc" && cp -a /etc/. "$SB/etc/" &&
    mount --bind "$SB/etc" /etc || return 1
  _sb_shadow_dir /var/lib && mkdir -p /var/lib/bootwright || return 1
  _sb_shadow_dir /dev || return 1
  local d
  for d in /run /home /var/log; do mount -t tmpfs -o mode=0755 tmpfs "$d" || return 1; done
  mount -t tmpfs -o mode=0700 tmpfs /root || return 1
  mount -t sysfs -o ro sysfs /sys || return 1
  # The machine's block devices stay out of the passes' sight.
  mount -t tmpfs -o mode=0755 tmpfs /sys/class/block || return 1
  hostname sandbox
  export PATH="$SB/stubs:$PATH" TMPDIR="$SB/tmp" LD_PRELOAD="$SB_SHIM/mount_shim.so"
  # The sanitizers' runtime wants to come first; the shim has no part in
  # what it checks.
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
  present_seed
}

present_device() {  # NAME FILE
  mkdir -p "/sys/class/block/$1"
  echo 7:99 > "/sys/class/block/$1/dev"
  echo 2048 > "/sys/class/block/$1/size"
  ln -sfn "$2" "/dev/$1"
}

present_seed() {
  if [ -f "$SB/seed.img" ]; then present_device bwseed "$SB/seed.img"
  else present_device bwseed "$SB/label.iso"
  fi
}

remove_user() {  # NAME: the account and its home gone, or the test fails
  # The sandbox sees the machine's processes, and any of them may run with
  # the uid the account was given; plain userdel refuses then, so -f.
  userdel -f -r "$1" >/dev/null 2>&1 || true
  if getent passwd "$1" >/dev/null; then sb_fail "remove_user $1: the account is still there"; fi
}

remove_seed() {
  local e
  for e in /sys/class/block/*; do
    [ -e "$e" ] || continue
    rm -rf "$e"
    if [ -L "/dev/${e##*/}" ]; then rm -f "/dev/${e##*/}"; fi
  done
}

_sb_capture() {  # _sb_capture PROGRAM ARGS...: bw and bws
  rc=0
  "$@" > "$SB/out" 2> "$SB/err" || rc=$?
  out=$(cat "$SB/out")
  err=$(cat "$SB/err")
  return 0
}
bw() { _sb_capture "$BOOTWRIGHT" "$@"; }
bws() { _sb_capture "$BOOTWRIGHT_SEED" "$@"; }

expect_eq() {
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1" >&2
    diff <(printf '%s\n' "$3") <(printf '%s\n' "$2") | sed 's/^/  /' >&2
    echo "  (< want, > got)" >&2
    exit 1
  fi
}

expect_file() {
  [ -e "$1" ] || { echo "FAIL: $1 is missing" >&2; exit 1; }
  expect_eq "content of $1" "$(cat "$1"; echo x)" "$(printf '%s' "$2"; echo x)"
}

expect_mode() { expect_eq "mode of $1" "$(stat -c %a "$1")" "$2"; }

networkd_until() {
  mkdir -p /run/systemd && mount -t tmpfs -o mode=0755 tmpfs /run/systemd
  ip link set lo up
  /lib/systemd/systemd-networkd > "$SB/networkd.log" 2>&1 &
  networkd_pid=$!
  trap 'kill $networkd_pid 2>/dev/null; wait $networkd_pid 2>/dev/null' EXIT
  local _
  for _ in $(seq 100); do
    eval "$1" && return 0
    kill -0 $networkd_pid 2>/dev/null || break
    sleep 0.1
  done
  echo "FAIL: systemd-networkd did not configure the interfaces as asked: $1" >&2
  ip addr >&2; ip route >&2; sed "s/^/  networkd: /" "$SB/networkd.log" >&2
  exit 1
}

networkd_stop() {
  kill $networkd_pid
  wait $networkd_pid 2>/dev/null || true
  trap - EXIT
}
