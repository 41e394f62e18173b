#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Faults during a pass: the pass killed (SIGKILL) while each program of a
# first pass runs, ended by SIGTERM in the middle, a full state file
# system, a read-only /etc, and a drive that mounts as neither type.
#
# A fault wrapper named after a program comes first on PATH; when
# $SB/conf/fault.at names that program, it sends the signal in
# $SB/conf/fault.signal to its parent (the pass), then goes on as the
# program (the next one of that name on PATH, stub or real) and marks
# $SB/log/fault.done when that has finished. Only the program under the
# fault marks it: the programs before it in the pass have finished already,
# and the next pass must not start while this one still runs.
set -euo pipefail
source "$(dirname "$0")/sandbox.sh"
sb_init
sb_stub systemctl networkctl apt-get
programs="hostname useradd chpasswd systemctl networkctl apt-get"
mkdir -p "$SB/fault"
for p in $programs; do
  cat > "$SB/fault/$p" <<WRAP
#!/bin/bash
faulted=
if [ "\$(cat "$SB/conf/fault.at" 2>/dev/null)" = $p ]; then
  rm -f "$SB/conf/fault.at"
  kill -\$(cat "$SB/conf/fault.signal") \$PPID
  faulted=1
  sleep 0.2
fi
PATH=\${PATH#"$SB/fault:"}
rc=0
$p "\$@" || rc=\$?
[ -z "\$faulted" ] || touch "$SB/log/fault.done"
exit \$rc
WRAP
  chmod 755 "$SB/fault/$p"
done
cp "$BW_SOURCE_DIR/examples/seed/user-data" \
   "$BW_SOURCE_DIR/examples/seed/network-config" "$SB/seed/"
export PROGRAMS=$programs

sb_run '
set -u
export PATH="$SB/fault:$PATH"
[ -e /etc/debian_version ] || echo 12.5 > /etc/debian_version
state=/var/lib/bootwright/cloud-init-data.yaml
units=/etc/systemd/network
mkdir -p $units
printf "[Resolve]\n#DNS=\n#Domains=\n" > /etc/systemd/resolved.conf
printf "127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost\n" > /etc/hosts
etc_files="/etc/hostname /etc/hosts /etc/systemd/resolved.conf $units/70-cloud-init-525400123456.link $units/70-cloud-init-525400123456.network"
mkdir -p "$SB/before" "$SB/after"
snapshot() {  # DIR: copies of the files the pass writes, "absent" for none
  local f
  for f in $etc_files $state; do
    if [ -e "$f" ]; then cp "$f" "$1/${f//\//_}"; else echo absent > "$1/${f//\//_}"; fi
  done
}
restore() {  # the machine as before any pass
  local f
  for f in $etc_files $state; do
    if [ "$(cat "$SB/before/${f//\//_}")" = absent ]; then rm -f "$f"
    else cp "$SB/before/${f//\//_}" "$f"; fi
  done
  remove_user alice
  release_leftovers
}
release_leftovers() {  # what a killed pass could not release
  local m
  for m in $(awk -v t="$TMPDIR/" "index(\$2, t) == 1 {print \$2}" /proc/self/mounts | sort -r); do
    umount "$m"
  done
  rm -rf "${TMPDIR:?}"/*
}
# Each file the pass writes is as before the pass or as after a complete one.
expect_whole() {
  local f b a
  for f in $etc_files $state; do
    b="$SB/before/${f//\//_}" a="$SB/after/${f//\//_}"
    if [ -e "$f" ]; then
      cmp -s "$f" "$b" || cmp -s "$f" "$a" || { echo "FAIL: $1: $f is partial:" >&2; cat "$f" >&2; exit 1; }
    else
      [ "$(cat "$b")" = absent ] || [ "$(cat "$a")" = absent ] || { echo "FAIL: $1: $f is gone" >&2; exit 1; }
    fi
  done
}
await_fault() {  # the program the fault hit has finished
  local i
  for i in $(seq 100); do [ -e "$SB/log/fault.done" ] && return; sleep 0.1; done
  echo "FAIL: $1: the program under the fault did not finish" >&2; exit 1
}

# A complete first pass, for reference.
snapshot "$SB/before"
bw
expect_eq "reference pass ($err)" "$rc" 0
snapshot "$SB/after"
for p in $PROGRAMS; do
  grep -q . "$SB/log/$p.args" 2>/dev/null || [ $p = hostname ] || [ $p = useradd ] || [ $p = chpasswd ] ||
    { echo "FAIL: the first pass did not run $p" >&2; exit 1; }
done

# ---- SIGKILL while each program runs; then a pass completes.
for p in $PROGRAMS; do
  restore
  rm -f "$SB/log/fault.done"
  echo KILL > "$SB/conf/fault.signal"
  echo $p > "$SB/conf/fault.at"
  bw
  expect_eq "killed at $p: status" "$rc" 137
  [ ! -e "$SB/conf/fault.at" ] || { echo "FAIL: the pass did not run $p" >&2; exit 1; }
  await_fault "killed at $p"
  expect_whole "killed at $p"
  bw
  expect_eq "after a kill at $p: next pass ($err)" "$rc" 0
  expect_whole "after a kill at $p"
  cmp -s $state "$SB/after/${state//\//_}" || { echo "FAIL: after a kill at $p: state differs" >&2; exit 1; }
done
release_leftovers

# ---- SIGTERM in the middle of a pass: the drive is released.
restore
rm -f "$SB/log/fault.done"
echo TERM > "$SB/conf/fault.signal"
echo useradd > "$SB/conf/fault.at"
bw
# The pass passes the signal on to the program under the fault and waits
# for it: when the pass has ended, so has the program.
expect_eq "SIGTERM: status" "$rc" 1
[[ "$err" == "bootwright: "* ]] || { echo "FAIL: SIGTERM: message: $err" >&2; exit 1; }
expect_eq "SIGTERM: still mounted" "$(grep -c " $TMPDIR/" /proc/self/mounts || true)" 0
expect_eq "SIGTERM: mount points left" "$(ls -A "$TMPDIR")" ""
expect_eq "SIGTERM: state written" "$(ls -A /var/lib/bootwright)" ""
release_leftovers

# ---- A full state file system: the old state stays.
restore
printf "network: {backend: none}\nsystem: {backend: none}\nuser: {backend: none}\n" > "$SB/none.yaml"
mount -t tmpfs -o size=16k tmpfs /var/lib/bootwright
bw -config "$SB/none.yaml"
expect_eq "full: first pass ($err)" "$rc" 0
cp $state "$SB/old-state"
dd if=/dev/zero of=/var/lib/bootwright/fill bs=1k 2>/dev/null || true
cp "$SB/seed/user-data" "$SB/user-data.orig"
sed -i "s/^user: alice/user: bob/" "$SB/seed/user-data"
bw -config "$SB/none.yaml"
expect_eq "full: status" "$rc" 1
[[ "$err" == "bootwright: saving state: "*"No space left on device" ]] || { echo "FAIL: full: message: $err" >&2; exit 1; }
cmp $state "$SB/old-state" || { echo "FAIL: full: the old state changed" >&2; exit 1; }
expect_eq "full: files left" "$(ls -A /var/lib/bootwright | tr "\n" " ")" "cloud-init-data.yaml fill "
cp "$SB/user-data.orig" "$SB/seed/user-data"
umount /var/lib/bootwright
expect_eq "full: mount points left" "$(ls -A "$TMPDIR")" ""

# ---- A read-only /etc: each family fails with its chain; nothing recorded.
restore
mount -o remount,bind,ro /etc
for family in system user network; do
  printf "%s\n" "network: {backend: none}" "system: {backend: none}" "user: {backend: none}" |
    grep -v "^$family:" > "$SB/only.yaml"
  bw -config "$SB/only.yaml"
  expect_eq "read-only /etc, $family: status" "$rc" 1
  case $family in
    system) want="bootwright: system backend: setting fqdn: *Read-only file system" ;;
    user) want="bootwright: user backend: user alice: useradd: exit status *: useradd: cannot lock /etc/passwd; try again later." ;;
    network) want="bootwright: network backend: *Read-only file system" ;;
  esac
  [[ "$err" == $want ]] || { echo "FAIL: read-only /etc, $family: $err" >&2; exit 1; }
  [ ! -e $state ] || { echo "FAIL: read-only /etc, $family: state recorded" >&2; exit 1; }
  expect_eq "read-only /etc, $family: mount points left" "$(ls -A "$TMPDIR")" ""
done
mount -o remount,bind,rw /etc

# ---- A drive that mounts as neither type: an optical drive with a disc
# that holds neither file system is tried as both. mount(2) says only why.
head -c 65536 /dev/urandom > "$SB/garbage.img"
remove_seed
present_device sr0 "$SB/garbage.img"
bw -config "$SB/none.yaml"
expect_eq "unmountable: status" "$rc" 1
expect_eq "unmountable: message" "$err" "bootwright: loading cloud-init data: mounting /dev/sr0: vfat: Invalid argument: "
expect_eq "unmountable: tried" "$(tail -n 2 "$SB/log/mount.args" | sed "s, [^ ]*$,,")" "-o ro,nosuid,nodev,noexec -t iso9660 /dev/sr0
-o ro,nosuid,nodev,noexec -t vfat /dev/sr0"
expect_eq "unmountable: mount points left" "$(ls -A "$TMPDIR")" ""
echo "fault_test: ok"
'
