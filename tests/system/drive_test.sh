#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Seeds on real block devices (loop devices), found by their labels with no
# udevd in sight (no /run/udev, no label links), and mounted with mount(2)
# read-only, nosuid, nodev, noexec as the type their label was read from;
# and device nodes whose open or read never returns (files of a FUSE file
# system that never answers), which hold a pass no longer than the bound of
# the search. The FUSE file system is mounted in the sandbox's own mount
# namespace, so that nothing outside it can reach the files that never
# answer; a loop device over them would be the machine's, and would hold
# every reader of the machine's block devices.
set -euo pipefail
source "$(dirname "$0")/sandbox.sh"
sb_init
command -v pkg-config >/dev/null && pkg-config --exists fuse3 ||
  sb_fail "libfuse3-dev is needed for the device that does not answer"
loops=()
cleanup() {
  local l
  for l in "${loops[@]}"; do losetup -d "$l" 2>/dev/null || true; done
  sb_cleanup
}
trap cleanup EXIT
attach() {  # VAR FILE
  local l
  l=$(losetup -f --show -r "$2")
  loops+=("$l")
  printf -v "$1" %s "$l"
}

printf '#cloud-config\nfqdn: a.b.c\n' > "$SB/seed/user-data"
sb_seed_image iso && mv "$SB/seed.img" "$SB/cidata.iso"
sb_seed_image vfat && mv "$SB/seed.img" "$SB/CIDATA.fat"
attach iso_loop "$SB/cidata.iso"
attach fat_loop "$SB/CIDATA.fat"
cc -O1 -o "$SB/stuck_file" "$(dirname "$0")/stuck_file.c" $(pkg-config --cflags --libs fuse3)
export iso_loop fat_loop

sb_run '
set -u
state=/var/lib/bootwright/cloud-init-data.yaml
cat > "$SB/none.yaml" <<YAML
network: {backend: none}
system: {backend: none}
user: {backend: none}
YAML
# Only the given loop devices, as the kernel lists them, and the nodes
# that never answer.
devices() {
  remove_seed
  local l
  for l in "$@"; do
    case $l in
      /dev/*) ln -s "/sys/devices/virtual/block/${l#/dev/}" /sys/class/block/ ;;
      *) present_device "$l" "$SB/fuse/$l" ;;
    esac
  done
}
timed_bw() {
  local start=$(date +%s%N)
  bw "$@"
  elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
}
[ ! -e /run/udev ] || { echo "FAIL: udev state in the sandbox" >&2; exit 1; }
mkdir -p "$SB/fuse"
"$SB/stuck_file" "$SB/fuse" & fuse_pid=$!
trap "kill -9 $fuse_pid; umount -l \"$SB/fuse\"" EXIT
for _ in $(seq 50); do [ -e "$SB/fuse/read-blocks" ] && break; sleep 0.1; done
[ -e "$SB/fuse/read-blocks" ] || { echo "FAIL: the FUSE files did not appear" >&2; exit 1; }

# Found by its label alone, mounted as the type read.
devices "$iso_loop"
rm -f "$state"
: > "$SB/log/mount.args"
bw -config "$SB/none.yaml"
expect_eq "iso9660 by label: status ($err)" "$rc" 0
[ -s "$state" ] || { echo "FAIL: iso9660 by label: no state saved" >&2; exit 1; }
[[ "$(cat "$SB/log/mount.args")" == "-o ro,nosuid,nodev,noexec -t iso9660 $iso_loop $TMPDIR/bootwright-"*/seed ]] ||
  { echo "FAIL: iso9660 by label: mounted as: $(cat "$SB/log/mount.args")" >&2; exit 1; }
expect_eq "iso9660 by label: released" "$(ls -A "$TMPDIR")" ""

# Devices that do not answer, ahead of a CIDATA one, which only a "cidata"
# could beat: the search waits for them to its bound, then takes the FAT
# volume.
devices open-blocks read-blocks "$fat_loop"
rm -f "$state"
: > "$SB/log/mount.args"
timed_bw -config "$SB/none.yaml"
expect_eq "behind stuck devices: status ($err)" "$rc" 0
[[ "$(cat "$SB/log/mount.args")" == "-o ro,nosuid,nodev,noexec -t vfat $fat_loop "* ]] ||
  { echo "FAIL: behind stuck devices: mounted as: $(cat "$SB/log/mount.args")" >&2; exit 1; }
(( elapsed >= 2500 && elapsed < 8000 )) ||
  { echo "FAIL: behind stuck devices: the pass took ${elapsed}ms" >&2; exit 1; }

# Each alone: no drive, after the bound.
for stuck in open-blocks read-blocks; do
  devices $stuck
  timed_bw -config "$SB/none.yaml"
  expect_eq "$stuck alone: status" "$rc" 0
  [[ "$err" == *"bootwright: no cloud-init data source found (looked for [/dev/disk/by-label/cidata /dev/disk/by-label/CIDATA /dev/sr0 /dev/sr1]); nothing to do" ]] ||
    { echo "FAIL: $stuck alone: $err" >&2; exit 1; }
  (( elapsed < 8000 )) || { echo "FAIL: $stuck alone: the pass took ${elapsed}ms" >&2; exit 1; }
done
echo "drive_test: ok"
'
