#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Boots the Debian package on a real Debian 12 or 13 guest under QEMU
# (software emulation, no KVM needed) and checks what each boot did.
#
#   bash tests/vm/run.sh [--release 12|13] [DEB]
#
# DEB defaults to the package that scripts/package.sh builds. Needs root
# (mmdebstrap in root mode, mke2fs -d keeping owners). Installs what it needs.
# The guest's only NIC sits alone on a QEMU hub: no packet leaves it.
#
# Debian 12 (the default): ten boots of one disk image (tests/vm/image.sh
# builds it), each with its own seed or none, then five power cuts, each with
# the boot after it:
#   1. first boot, ISO seed: every file, the live network, the upgrade, which
#      starts once the network is configured and ends before the boot counts
#      as finished; logins open only after the boot stage; write_files (one
#      file of each stage), a package, runcmd (a text and a list); a users
#      list as people write it: SSH with the key and with the clear-text
#      password, sudo -n true, the clear text in no journal line and no file
#      of /var/lib/bootwright;
#   2. the same seed: nothing applied again (no file written, no package
#      installed, no command run, no account program run);
#   3. a changed seed (a key added, the gateway changed);
#   4. no seed, the empty CD-ROM drive kept;
#   5. a FAT seed labelled CIDATA on a virtio disk, another account, a new
#      instance-id: the commands run again, the package is not installed again;
#   6. a seed the boot stage fails on: the final stage does not run;
#   7. no drive at all;
#   8. an upgrade due again (the state file says none was applied) with an
#      apt source that never resolves: the final stage fails, and the state
#      file still says none was applied;
#   9. the same with the source gone: the upgrade is tried again and done;
#   10. a seed whose network-config is in version 2, with a second NIC
#       matched by its kernel name;
#   30, 31 (after boot 7, on a never-booted copy of the image): a first boot
#      from a seed that names the machine with hostname alone and whose
#      version 1 network-config matches two NICs by name, one with a CIDR
#      address, one by DHCP (QEMU's restricted user network); then the same
#      seed again, which writes nothing;
#   11 and on: power cuts at five steps of a first boot, one of them inside
#      dpkg, each on a fresh copy of the never-booted image and followed by
#      the next boot of that disk (tests/vm/powercut.sh; BOOTWRIGHT_VM_CUTS
#      names which, all five unless it is set).
# Debian 13: boots 1, 2, 5 (here with the FAT seed's network-config in
# version 2 and a second NIC), 7, 30 and 31 as above, keeping their numbers;
# no power cuts.
# Boots with nothing to upgrade have no final stage and no network-online.target.
# A boot that never reached user space (the guest's kernel stopped early, as
# an emulated 6.12 kernel with two CPUs once in about twenty boots does), or
# whose guest kernel panicked (then on the disk as it was before the boot), is
# reported and booted once more.
# Each check prints one line; the run ends with "N passed, M failed".
#
# Environment: BOOTWRIGHT_VM_CACHE (the root file system cache, default
# /var/cache/bootwright-vm), BOOTWRIGHT_VM_WORK (work directory, default a new
# one under /var/tmp, removed afterwards unless BOOTWRIGHT_VM_KEEP=1),
# BOOTWRIGHT_VM_BOOT_TIMEOUT (seconds per boot, default 600), BOOTWRIGHT_VM_LAST
# (stop after that boot).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)

. "$here/image.sh"
vm_deps

vm_release=12
if [ "${1:-}" = --release ]; then
  vm_release=$(vm_release_of "${2:-}") ||
    { echo "usage: bash tests/vm/run.sh [--release 12|13] [DEB]" >&2; exit 2; }
  shift 2
fi
deb=${1:-}
if [ -z "$deb" ]; then
  deb=$(bash "$src/scripts/package.sh")
fi
deb=$(readlink -f "$deb")

boot_timeout=${BOOTWRIGHT_VM_BOOT_TIMEOUT:-600}
work=${BOOTWRIGHT_VM_WORK:-}
if [ -z "$work" ]; then
  work=$(mktemp -d /var/tmp/bootwright-vm.XXXXXX)
  [ "${BOOTWRIGHT_VM_KEEP:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"
echo "vm: Debian $vm_release, package $deb, work directory $work" >&2

# --- The guest image and the seeds ------------------------------------------

vm_image "$deb" "$work"
disk=$work/disk.img
# A never-booted copy for the first boot named by hostname (boots 30, 31).
main_disk=$disk
cp --sparse=always "$disk" "$work/names.img"
. "$here/powercut.sh"
pc_keep
mac=$vm_mac
# Fixed crypt hashes ("vm-test-one", "vm-test-two" with fixed salts).
hash_alice='$6$bwvmsaltone$QQSu1BpwbI12AQRfUx2rp7VR/Vx26PVctPz5W5BzBnxrKFzzV73La.rPXlNhiJ7SWytI0T.VEFrYItEUK49io1'
hash_bob='$6$bwvmsalttwo$mHNkoUJLOGUWYwtA7iX52h0dy7urf1Bl3MvQ6FXl63YrxiLu.E/dRM3N1xBpRS41x2wnlikLgxDgAheg.bC7A1'
key1='ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHbwvmKeyOneAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA alice@one'
key2='ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHbwvmKeyTwoAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA alice@two'
key3='ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHbwvmKeyThreeAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA alice@three'
keyb='ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHbwvmKeyBobAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA bob@five'

vm_seed_dir "$work/seed1" alice "$hash_alice" 192.0.2.1 "$key1" "$key2"
vm_seed_actions "$work/seed1" i-1
vm_users "$work/seed1"
vm_iso "$work/seed1" "$work/seed1.iso"
vm_seed_dir "$work/seed3" alice "$hash_alice" 192.0.2.254 "$key1" "$key2" "$key3"
vm_seed_actions "$work/seed3" i-1
vm_iso "$work/seed3" "$work/seed3.iso"
vm_seed_dir "$work/seed5" bob "$hash_bob" 192.0.2.254 "$keyb"
# The same files, packages and commands as a new instance.
vm_seed_actions "$work/seed5" i-5
# A network-config in version 2: the NIC matched by its MAC address and
# renamed, with a static address, a default route and a name server, and a
# second NIC (nic2 below) matched by its kernel name.
seed_v2() {
  cat >"$1/network-config" <<'NET'
version: 2
ethernets:
  lan:
    match:
      macaddress: "52:54:00:12:34:56"
    set-name: lan0
    addresses: [192.0.2.10/24]
    routes:
      - to: default
        via: 192.0.2.1
    nameservers:
      addresses: [192.0.2.53]
      search: [example.test]
  ens8:
    addresses: [198.51.100.10/24]
NET
}
nic2=(-netdev hubport,id=n1,hubid=1 -device "virtio-net-pci,netdev=n1,mac=$vm_mac2,addr=0x8")
# v2_ok N: what the version 2 seed gives, live after boot N.
v2_ok() {
  check "boot $1: v2: the .network file of the NIC matched by MAC" \
    same "$(get "$1" /etc/systemd/network/70-cloud-init-525400123456.network)" \
    $'[Match]\nMACAddress=52:54:00:12:34:56\n\n[Network]\nGateway=192.0.2.1\n\n[Address]\nAddress=192.0.2.10/24'
  check "boot $1: v2: the .network file of the NIC matched by name" \
    same "$(get "$1" /etc/systemd/network/71-cloud-init-ens8.network)" \
    $'[Match]\nName=ens8\n\n[Network]\n\n[Address]\nAddress=198.51.100.10/24'
  check "boot $1: v2: lan0 named and addressed" grep -q '^[0-9]*: lan0 *inet 192.0.2.10/24' <(report "$1" addr)
  check "boot $1: v2: ens8 addressed" grep -q '^[0-9]*: ens8 *inet 198.51.100.10/24' <(report "$1" addr)
  check "boot $1: v2: default route via 192.0.2.1" grep -q '^default via 192.0.2.1 dev lan0' <(report "$1" route)
  check "boot $1: v2: name server in resolvectl" grep -q '^Global: 192.0.2.53' <(report "$1" dns)
  check "boot $1: v2: nothing of the seed left unapplied" \
    absent 'bootwright\[[0-9]*\]: .*network-config:' "$work/b$1/journal.txt"
}
# On Debian 13 the FAT seed's network-config is in version 2.
[ "$vm_release" = 12 ] || seed_v2 "$work/seed5"
rm -f "$work/seed5.img"
mkfs.vfat -n CIDATA -C "$work/seed5.img" 2048 >/dev/null
mcopy -i "$work/seed5.img" "$work/seed5/user-data" "$work/seed5/network-config" \
  "$work/seed5/meta-data" ::

# A seed that names the machine with hostname alone, whose version 1
# network-config matches both NICs by their kernel names, no mac_address:
# the first a CIDR address with a gateway, the second DHCP (nic2_dhcp: QEMU's
# own DHCP server, restricted, so that no packet leaves it either).
mkdir -p "$work/seed30"
cat >"$work/seed30/user-data" <<UD
#cloud-config
hostname: vm30
user: alice
password: '$hash_alice'
ssh_authorized_keys:
  - $key1
UD
cat >"$work/seed30/network-config" <<'NET'
version: 1
config:
  - type: physical
    name: ens3
    subnets:
      - type: static
        address: 192.0.2.10/24
        gateway: 192.0.2.1
  - type: physical
    name: ens8
    subnets:
      - type: dhcp
  - type: nameserver
    address: 192.0.2.53
NET
vm_iso "$work/seed30" "$work/seed30.iso"
nic2_dhcp=(-netdev user,id=n1,restrict=on -device "virtio-net-pci,netdev=n1,mac=$vm_mac2,addr=0x8")

# --- Booting and reading ---------------------------------------------------

passed=0 failed=0
summary=$work/summary
: >"$summary"
check() { # NAME COMMAND...: one line per check
  local name=$1
  shift
  if "$@" >/dev/null 2>&1; then
    passed=$((passed + 1)); echo "ok   $name"
  else
    failed=$((failed + 1)); echo "FAIL $name"
  fi
}

finish() {
  if [ -s "$summary" ]; then
    echo "vm: boot times" >&2
    cat "$summary" >&2
  fi
  echo "$passed passed, $failed failed"
  [ "$failed" = 0 ] && exit 0
  exit 1
}

# boot N EXTRA-QEMU-ARGS...: boots the disk once; the console goes to
# $work/bootN.console (CR stripped into bootN.log). Never longer than the
# timeout: a hung guest is killed.
# journal_boots DIR: how many boots the journal in DIR holds.
journal_boots() { journalctl -D "$1" --list-boots --no-pager 2>/dev/null | grep -c . || true; }
boot() {
  local n=$1 t0 t1 try before
  shift
  # BOOTWRIGHT_VM_LAST=N stops after boot N (for a look at the first ones).
  [ "$n" -le "${BOOTWRIGHT_VM_LAST:-99}" ] || finish
  for try in 1 2; do
    rm -rf "$work/b$n"
    mkdir -p "$work/b$n/files"
    debugfs -R "rdump /var/log/journal $work/b$n" "$disk" >/dev/null 2>&1 || true
    before=$(journal_boots "$work/b$n/journal")
    rm -rf "$work/b$n"
    # The disk as it is before the boot, for a second try after a panic of
    # the guest's kernel.
    [ "$try" = 1 ] && cp --sparse=always "$disk" "$work/disk.before"
    t0=$(date +%s)
    vm_qemu "$boot_timeout" "$work/boot$n.console" "file=$disk,format=raw,if=virtio" \
      "$@" >"$work/boot$n.qemu" 2>&1 || echo "vm: boot $n: qemu ended with status $?" >&2
    t1=$(date +%s)
    tr -d '\r' <"$work/boot$n.console" >"$work/boot$n.log"
    echo "vm: boot $n took $((t1 - t0)) s" >&2
    echo "$((t1 - t0))" >"$work/boot$n.wall"
    # The guest's files and journal, read from the stopped disk.
    mkdir -p "$work/b$n/files"
    debugfs -R "rdump /var/log/journal $work/b$n" "$disk" >/dev/null 2>&1 || true
    [ "$try" = 1 ] && ! grep -qx 'BWVM end' "$work/boot$n.log" || break
    # A boot that left no journal of its own never reached user space, and
    # a panic of the guest's kernel (an emulated 6.12 kernel once panicked in
    # get_random_u64 during an execve): faults of the emulated machine, not
    # of anything under test. After a panic the boot is made again on the
    # disk as it was before it.
    if [ "$(journal_boots "$work/b$n/journal")" = "$before" ]; then
      echo "vm: boot $n never reached user space; its console ended with:" >&2
      tail -n 15 "$work/boot$n.log" >&2
      echo "boot $n: never reached user space, booted once more" >>"$summary"
    elif grep -q 'Kernel panic - not syncing' "$work/boot$n.log"; then
      echo "vm: boot $n: the guest's kernel panicked; its console ended with:" >&2
      tail -n 15 "$work/boot$n.log" >&2
      mv "$work/disk.before" "$disk"
      echo "boot $n: the guest's kernel panicked, booted once more on the disk as before" >>"$summary"
    else
      break
    fi
  done
  rm -f "$work/disk.before"
  # The last boot of the journal is this one.
  local id
  id=$(journalctl -D "$work/b$n/journal" --list-boots --no-pager 2>/dev/null | awk 'END { print $2 }')
  journalctl -D "$work/b$n/journal" -b "${id:-0}" -o short-monotonic --no-pager \
    >"$work/b$n/journal.txt" 2>/dev/null || true
  # A guest that did not get to its report (hung, killed at the timeout,
  # crashed) leaves nothing to check in later boots either.
  check "boot $n: the guest reported and powered off" grep -qx 'BWVM end' "$work/boot$n.log"
  if ! grep -qx 'BWVM end' "$work/boot$n.log"; then
    tail -n 40 "$work/boot$n.log" >&2
    grep 'bootwright' "$work/b$n/journal.txt" | tail -n 20 >&2 || true
    finish
  fi
}

# get N PATH: a guest file's content from boot N's disk (after the boot).
get() { debugfs -R "cat $2" "$disk" 2>/dev/null; }
# fstat PATH: "mtime size" of a guest file, from its inode.
fstat() { debugfs -R "stat $1" "$disk" 2>/dev/null | sed -n 's/^ *mtime: \(0x[0-9a-f:]*\).*/\1/p; s/^.*Size: \([0-9]*\).*/size \1/p' | paste -sd' ' -; }
# report N TAG: the values of boot N's "BWVM TAG ..." console lines.
report() { sed -n "s/^BWVM $2 //p" "$work/boot$1.log"; }
journal() { cat "$work/b$1/journal.txt"; }

# The checks of one boot's console report, journal and files.
units_ok() { # N due|none [NAMES]: the boot stage active (exited); the final
  # stage too when an upgrade was due, else never started; the system
  # running; systemd-networkd saw no interface by a name other than lan0 (or
  # NAMES, an extended regular expression)
  check "boot $1: bootwright-boot.service active (exited)" \
    grep -qx 'bootwright-boot.service active exited success' <(report "$1" unit)
  if [ "$2" = due ]; then
    check "boot $1: bootwright-final.service active (exited)" \
      grep -qx 'bootwright-final.service active exited success' <(report "$1" unit)
  else
    no_upgrade_due "$1"
  fi
  check "boot $1: system state running" grep -qx running <(report "$1" system-state)
  check "boot $1: the boot stage runs bootwright alone (no program before or after it)" \
    same "$(report "$1" exec-pre)" ""
  check "boot $1: no ordering cycle in the boot" absent 'ordering cycle' "$work/b$1/journal.txt"
  check "boot $1: the boot stage started once udevd's sockets listened" after_udev_sockets "$1"
  check "boot $1: logins opened only after the boot stage ended" \
    test "$(ttime "$1" systemd-user-sessions.service InactiveExitTimestampMonotonic)" -ge \
    "$(ttime "$1" bootwright-boot.service ActiveEnterTimestampMonotonic)"
  check "boot $1: multi-user.target reached only after the boot stage ended" \
    test "$(ttime "$1" multi-user.target ActiveEnterTimestampMonotonic)" -ge \
    "$(ttime "$1" bootwright-boot.service ActiveEnterTimestampMonotonic)"
  check "boot $1: systemd-networkd saw the interfaces only by their .link names" \
    same "$(journal "$1" | sed -n 's/.*systemd-networkd\[[0-9]*\]: \([^ :]*\): .*/\1/p' |
      grep -vxE "lo|lan0${3:+|$3}" | sort -u)" ""
}
# after_udev_sockets N: boot N's boot stage started once both of udevd's
# sockets were listening.
after_udev_sockets() {
  local start sock t
  start=$(ttime "$1" bootwright-boot.service InactiveExitTimestampMonotonic)
  for sock in systemd-udevd-control.socket systemd-udevd-kernel.socket; do
    t=$(ttime "$1" "$sock" ActiveEnterTimestampMonotonic)
    [ "${t:-0}" -gt 0 ] && [ "${start:-0}" -ge "$t" ] || return 1
  done
}
# ttime N UNIT PROPERTY: a "BWVM time" value of boot N, in microseconds.
ttime() {
  report "$1" time | awk -v u="$2" -v p="$3" '
    { id = ""; for (i = 1; i <= NF; i++) if ($i == "manager" || $i ~ /^Id=/) { id = $i; sub(/^Id=/, "", id) }
      if (id != u) next
      for (i = 1; i <= NF; i++) { split($i, kv, "="); if (kv[1] == p) print kv[2] } }'
}
no_upgrade_due() { # N: nothing held the boot for the network on bootwright's behalf
  check "boot $1: no upgrade due: the final stage never started" \
    same "$(ttime "$1" bootwright-final.service InactiveExitTimestampMonotonic)" 0
  check "boot $1: no upgrade due: network-online.target and wait-online not part of the boot" \
    same "$(ttime "$1" network-online.target ActiveState) $(ttime "$1" systemd-networkd-wait-online.service InactiveExitTimestampMonotonic)" "inactive 0"
}
same() { [ "$1" = "$2" ]; }
has() { grep -qF -- "$2" <<<"$1"; }
lacks() { ! grep -qF -- "$2" <<<"$1"; }
absent() { ! grep -q -- "$1" "$2"; }
# The boot's journal lines of the pass's own programs and of systemd's reloads.
reloads() { journal "$1" | grep -cE 'systemd\[1\]: Reloading\.*$' || true; }
# unit-time N UNIT FIELD(1: left inactive, 2: became active), in microseconds.
utime() { report "$1" unit-time | awk -v u="$2" -v f="$3" '$1 == u { print $(f + 1) }'; }
blame() { report "$1" blame | awk '$NF == "bootwright-boot.service" { $NF = ""; print }' | sed 's/ *$//'; }
# The files a pass may touch, each as "path mtime size sha256".
watched="/etc/hostname /etc/hosts /etc/passwd /etc/shadow /etc/systemd/resolved.conf
/etc/systemd/network/70-cloud-init-525400123456.link
/etc/systemd/network/70-cloud-init-525400123456.network
/home/alice/.ssh/authorized_keys /var/log/dpkg.log
/etc/bwvm/boot-file /var/lib/bwvm/deferred /var/lib/bwvm-order
/etc/group /etc/gshadow /etc/sudoers.d/90-bootwright /home/carl/.ssh/authorized_keys
/etc/ssh/sshd_config.d/00-bootwright.conf"
snapshot() {
  local f
  for f in $watched; do
    echo "$f $(fstat "$f") $(get 0 "$f" | sha256sum | cut -c1-16)"
  done
}
record() { # N: wall time and the boot stage's own time
  echo "boot $1: $(cat "$work/boot$1.wall") s wall, boot stage $(blame "$1" || echo '?') (systemd-analyze blame)" |
    tee -a "$summary" >&2
}
state_file=/var/lib/bootwright/cloud-init-data.yaml
nic="virtio-net-pci,netdev=n0,mac=$mac"

# 1. First boot, ISO seed.
boot 1 -cdrom "$work/seed1.iso"
record 1
units_ok 1 due
check "boot 1: /etc/hostname holds the full name" same "$(get 1 /etc/hostname)" vm1.example.test
check "boot 1: /etc/hosts maps the full and the short name" \
  grep -qx $'127.0.1.1\tvm1.example.test vm1' <(get 1 /etc/hosts)
check "boot 1: running host name is the short name" same "$(report 1 hostname)" vm1
check "boot 1: account alice with its hash" \
  grep -qxF "alice:$hash_alice" <(get 1 /etc/shadow | cut -d: -f1,2)
check "boot 1: authorized_keys holds the two keys" \
  same "$(get 1 /home/alice/.ssh/authorized_keys)" "$key1"$'\n'"$key2"
check "boot 1: authorized_keys is 0600 and alice's" \
  grep -q 'Mode:  0600' <(debugfs -R "stat /home/alice/.ssh/authorized_keys" "$disk" 2>/dev/null)
check "boot 1: the .link file" \
  same "$(get 1 /etc/systemd/network/70-cloud-init-525400123456.link)" \
  $'[Match]\nMACAddress=52:54:00:12:34:56\n\n[Link]\nName=lan0'
check "boot 1: the .network file" \
  same "$(get 1 /etc/systemd/network/70-cloud-init-525400123456.network)" \
  $'[Match]\nMACAddress=52:54:00:12:34:56\n\n[Network]\nGateway=192.0.2.1\n\n[Address]\nAddress=192.0.2.10/24'
check "boot 1: resolved.conf has the name server and search domain" \
  has "$(get 1 /etc/systemd/resolved.conf | sed -n '/^\[Resolve\]/,/^\[/p')" $'DNS=192.0.2.53\nDomains=example.test'
check "boot 1: the state file records the seed and the upgrade" \
  grep -q 'package_upgrade_applied: true' <(get 1 $state_file)
check "boot 1: lan0 named and addressed (ip addr)" \
  grep -q '^[0-9]*: lan0 *inet 192.0.2.10/24' <(report 1 addr)
check "boot 1: default route via 192.0.2.1" grep -q '^default via 192.0.2.1 dev lan0' <(report 1 route)
check "boot 1: name server in resolvectl" grep -q '^Global: 192.0.2.53' <(report 1 dns)
check "boot 1: systemd-networkd-wait-online ran" \
  grep -qx 'systemd-networkd-wait-online.service active exited success' <(report 1 unit)
final_start=$(utime 1 bootwright-final.service 1)
online=$(utime 1 systemd-networkd-wait-online.service 2)
check "boot 1: final stage started after the network was configured" \
  test "${final_start:-0}" -gt "${online:-999999999999}"
check "boot 1: journal: lan0 up and wait-online done before the final stage starts" \
  awk '/systemd-networkd\[[0-9]*\]: lan0: Gained carrier/ { up = 1 }
       /Finished systemd-networkd-wait-online/ { online = up }
       /Starting bootwright-final/ { ok = online; exit } END { exit !ok }' "$work/b1/journal.txt"
check "boot 1: dummy package upgraded" grep -qx 'bwvm-dummy 2.0' <(report 1 dummy)
check "boot 1: the boot finished only after the upgrade (is-system-running --wait waits for it)" \
  test "$(ttime 1 bootwright-final.service ActiveEnterTimestampMonotonic)" -le "$(ttime 1 manager FinishTimestampMonotonic)"
check "boot 1: multi-user.target is not ordered after the final stage" \
  lacks " $(report 1 after) " " bootwright-final.service "
check "boot 1: sr0 was there before systemd started (its driver in the initramfs)" \
  awk -v us="$(ttime 1 manager UserspaceTimestampMonotonic)" '
    / kernel: sr [0-9:]*: (\[sr0\]|Attached scsi CD-ROM sr0)/ {
      t = $0; sub(/^\[ */, "", t); sub(/\].*/, "", t); ok = t * 1000000 < us; exit }
    END { exit !ok }' "$work/b1/journal.txt"
check "boot 1: systemd-networkd saw the interface only as lan0" \
  absent 'systemd-networkd\[[0-9]*\]: ens3' "$work/b1/journal.txt"
check "boot 1: systemd did not reload (the pass enabled systemd-networkd without one)" same "$(reloads 1)" 0
# stat_of PATH: "MODE OWNER GROUP" of a guest file, by number.
stat_of() {
  debugfs -R "stat $1" "$disk" 2>/dev/null |
    sed -n 's/^Inode: .*Mode: *\([0-7]*\).*/\1/p; s/^User: *\([0-9]*\) *Group: *\([0-9]*\).*/\1 \2/p' | paste -sd' ' -
}
alice_ids=$(get 1 /etc/passwd | awk -F: '$1 == "alice" { print $3, $4 }')
check "boot 1: write_files: the boot stage's file, its mode and owner" \
  same "$(get 1 /etc/bwvm/boot-file) | $(stat_of /etc/bwvm/boot-file)" "written in the boot stage | 0640 $alice_ids"
check "boot 1: write_files: the deferred file, its mode and owner" \
  same "$(get 1 /var/lib/bwvm/deferred) | $(stat_of /var/lib/bwvm/deferred)" "written after the packages | 0600 0 0"
check "boot 1: packages: bwvm-extra installed from the local repository" \
  grep -qx 'Status: install ok installed' <(get 1 /var/lib/dpkg/status | awk '/^Package: bwvm-extra$/ { p = 1; next } /^$/ { p = 0 } p')
check "boot 1: runcmd: each command once, in order, after the packages" \
  same "$(get 1 /var/lib/bwvm-order)" $'text install ok installed\nlist a b'
# The users list: carl logs in over SSH with the key and with the password,
# and uses sudo without one; the password in clear text is nowhere.
check "boot 1: users: SSH with carl's key, then sudo -n true" \
  same "$(report 1 ssh-key)" "carl sudo-ok "
check "boot 1: users: SSH with carl's password" same "$(report 1 ssh-password)" "carl "
check "boot 1: users: the SSH server takes passwords" \
  same "$(report 1 sshd-pwauth)" "passwordauthentication yes"
check "boot 1: users: the ssh_pwauth drop-in" \
  same "$(get 1 /etc/ssh/sshd_config.d/00-bootwright.conf)" \
  "# Written by bootwright from the seed's ssh_pwauth."$'\n'"PasswordAuthentication yes"
check "boot 1: users: carl's sudo rule" \
  grep -qx 'carl ALL=(ALL) NOPASSWD:ALL' <(get 1 /etc/sudoers.d/90-bootwright)
check "boot 1: users: carl in adm and the new group bwvm-team" \
  same "$(get 1 /etc/group | awk -F: '$1 == "adm" || $1 == "bwvm-team" { print $1 ":" $4 }' | sort)" \
  $'adm:carl\nbwvm-team:carl'
check "boot 1: users: alice, the administrator with a password, in the sudo group" \
  grep -qE '^sudo:.*:(.*,)?alice(,.*)?$' <(get 1 /etc/group)
check "boot 1: users: carl's password set from the clear text, not expired" \
  awk -F: -v d="$(( $(date +%s) / 86400 ))" '$1 == "carl" { ok = $2 ~ /^\$y\$/ && $3 >= d - 1 } END { exit !ok }' \
  <(get 1 /etc/shadow)
rm -rf "$work/b1/varlib" && mkdir -p "$work/b1/varlib"
debugfs -R "rdump /var/lib/bootwright $work/b1/varlib" "$disk" >/dev/null 2>&1 || true
check "boot 1: users: the clear text is in no file of /var/lib/bootwright" \
  test -s "$work/b1/varlib/bootwright/cloud-init-data.yaml" -a -z "$(grep -rlF "$bwvm_password" "$work/b1/varlib")"
check "boot 1: users: the clear text is not in the state file" lacks "$(get 1 $state_file)" "$bwvm_password"
check "boot 1: users: the clear text is not in the journal" \
  lacks "$(journalctl -D "$work/b1/journal" --no-pager -o cat 2>/dev/null)" "$bwvm_password"
snap1=$(snapshot)
pc_reference

# 2. The same seed: nothing applied again.
boot 2 -cdrom "$work/seed1.iso"
record 2
units_ok 2 none
snap2=$(snapshot)
check "boot 2: every watched file unchanged (content and mtime)" same "$snap1" "$snap2"
[ "$snap1" = "$snap2" ] || diff <(echo "$snap1") <(echo "$snap2") >&2 || true
check "boot 2: no chpasswd (/etc/shadow untouched)" same "$(grep '^/etc/shadow ' <<<"$snap1")" "$(grep '^/etc/shadow ' <<<"$snap2")"
check "boot 2: no upgrade" grep -qx 'bwvm-dummy 2.0' <(report 2 dummy)
check "boot 2: write_files, packages, runcmd: nothing written, installed or run again" \
  same "$(grep -E '^/(etc/bwvm|var/lib/bwvm|var/log/dpkg)' <<<"$snap1")" "$(grep -E '^/(etc/bwvm|var/lib/bwvm|var/log/dpkg)' <<<"$snap2")"
check "boot 2: systemd did not reload" same "$(reloads 2)" 0
check "boot 2: users: nothing applied (no useradd, usermod, chpasswd or visudo ran)" \
  absent 'useradd\|usermod\|chpasswd\|visudo' "$work/b2/journal.txt"
check "boot 2: users: SSH with carl's key still works" same "$(report 2 ssh-key)" "carl sudo-ok "
check "boot 2: running host name is now the full name" same "$(report 2 hostname)" vm1.example.test
check "boot 2: lan0 named and addressed" grep -q '^[0-9]*: lan0 *inet 192.0.2.10/24' <(report 2 addr)
state2=$(get 2 $state_file)

# Debian 13 boots 1, 2, 5 and 7 only (see the top).
d12() { [ "$vm_release" = 12 ]; }

# 3. A changed seed: a key added, the gateway changed.
if d12; then
boot 3 -cdrom "$work/seed3.iso"
record 3
units_ok 3 none
check "boot 3: the new key appended" \
  same "$(get 3 /home/alice/.ssh/authorized_keys)" "$key1"$'\n'"$key2"$'\n'"$key3"
check "boot 3: the .network file rewritten with the new gateway" \
  grep -qx 'Gateway=192.0.2.254' <(get 3 /etc/systemd/network/70-cloud-init-525400123456.network)
check "boot 3: default route via the new gateway" \
  grep -q '^default via 192.0.2.254 dev lan0' <(report 3 route)
check "boot 3: no chpasswd (the hash is the same; /etc/shadow untouched)" \
  same "$(grep '^/etc/shadow ' <<<"$snap2")" "$(snapshot | grep '^/etc/shadow ')"
state3=$(get 3 $state_file)
check "boot 3: the state file records the new seed" has "$state3" 192.0.2.254

# 4. The seed removed, the empty CD-ROM drive kept.
boot 4
record 4
units_ok 4 none
check "boot 4: the empty drive counts as no drive" \
  grep -q 'bootwright\[[0-9]*\]: .*no cloud-init data source found' "$work/b4/journal.txt"
check "boot 4: no mount error" lacks "$(journal 4)" "no medium found"
check "boot 4: the state file unchanged" same "$(get 4 $state_file)" "$state3"

fi

# 5. A FAT seed labelled CIDATA on a virtio disk, another account (on
#    Debian 13 its network-config in version 2, with a second NIC).
#    Its instance-id is new: the final stage runs the commands again.
if d12; then
  boot 5 -drive "file=$work/seed5.img,format=raw,if=virtio"
  record 5
  units_ok 5 due
else
  boot 5 -drive "file=$work/seed5.img,format=raw,if=virtio" "${nic2[@]}"
  record 5
  units_ok 5 due ens8
  v2_ok 5
fi
check "boot 5: runcmd: a new instance-id runs the commands again" \
  same "$(get 5 /var/lib/bwvm-order)" $'text install ok installed\nlist a b\ntext install ok installed\nlist a b'
check "boot 5: packages: not installed again" \
  same "$(get 5 /var/log/dpkg.log | grep -a -c ' install bwvm-extra:all ')" 1
check "boot 5: account bob with its hash" \
  grep -qxF "bob:$hash_bob" <(get 5 /etc/shadow | cut -d: -f1,2)
check "boot 5: bob's key" same "$(get 5 /home/bob/.ssh/authorized_keys)" "$keyb"
state5=$(get 5 $state_file)
check "boot 5: the state file records bob (the FAT seed was read)" has "$state5" "user: bob"

# 6. A boot stage that fails (an account name useradd refuses): the final
if d12; then
#    stage does not run its pass, and the next boot starts from the same state.
vm_seed_dir "$work/seed6" 'bad:name' "$hash_bob" 192.0.2.254 "$keyb"
vm_iso "$work/seed6" "$work/seed6.iso"
boot 6 -cdrom "$work/seed6.iso"
record 6
check "boot 6: bootwright-boot.service failed" \
  grep -qx 'bootwright-boot.service failed failed exit-code' <(report 6 unit)
check "boot 6: the final stage did not run" \
  same "$(ttime 6 bootwright-final.service InactiveExitTimestampMonotonic)" 0
check "boot 6: the state file unchanged" same "$(get 6 $state_file)" "$state5"

fi

# 30. A first boot, on a never-booted copy of the image, from the seed that
#     names the machine with hostname alone and matches two NICs by name;
# 31. the same seed again: nothing written.
names_watched="/etc/hostname /etc/hosts /etc/systemd/resolved.conf
/etc/systemd/network/71-cloud-init-ens3.network
/etc/systemd/network/71-cloud-init-ens8.network /var/lib/bootwright/cloud-init-data.yaml"
names_snapshot() {
  local f
  for f in $names_watched; do echo "$f $(fstat "$f") $(get 0 "$f" | sha256sum | cut -c1-16)"; done
}
names_run() {
  disk=$work/names.img
  boot 30 -cdrom "$work/seed30.iso" "${nic2_dhcp[@]}"
  record 30
  units_ok 30 none 'ens3|ens8'
  check "boot 30: /etc/hostname holds the name from hostname" same "$(get 30 /etc/hostname)" vm30
  check "boot 30: /etc/hosts maps it" grep -qx $'127.0.1.1\tvm30 vm30' <(get 30 /etc/hosts)
  check "boot 30: running host name" same "$(report 30 hostname)" vm30
  check "boot 30: the unit files: one .network file per name, no .link file" \
    same "$(debugfs -R "ls -p /etc/systemd/network" "$disk" 2>/dev/null | awk -F/ '$6 ~ /cloud-init/ { print $6 }')" \
    $'71-cloud-init-ens3.network\n71-cloud-init-ens8.network'
  check "boot 30: the .network file of ens3 (the CIDR address kept whole)" \
    same "$(get 30 /etc/systemd/network/71-cloud-init-ens3.network)" \
    $'[Match]\nName=ens3\n\n[Network]\nGateway=192.0.2.1\n\n[Address]\nAddress=192.0.2.10/24'
  check "boot 30: ens3 addressed" grep -q '^[0-9]*: ens3 *inet 192.0.2.10/24' <(report 30 addr)
  check "boot 30: ens8 addressed by DHCP" grep -q '^[0-9]*: ens8 *inet 10.0.2.15/24' <(report 30 addr)
  check "boot 30: default route via 192.0.2.1" grep -q '^default via 192.0.2.1 dev ens3' <(report 30 route)
  check "boot 30: name server in resolvectl" grep -q '^Global: 192.0.2.53' <(report 30 dns)
  check "boot 30: nothing of the seed left unapplied" \
    absent 'bootwright\[[0-9]*\]: .*network-config:' "$work/b30/journal.txt"
  local snap30
  snap30=$(names_snapshot)
  boot 31 -cdrom "$work/seed30.iso" "${nic2_dhcp[@]}"
  record 31
  units_ok 31 none 'ens3|ens8'
  check "boot 31: every file of the pass unchanged (content and mtime)" same "$snap30" "$(names_snapshot)"
  check "boot 31: systemd did not reload" same "$(reloads 31)" 0
  check "boot 31: ens3 and ens8 addressed again" \
    test "$(report 31 addr | grep -cE '^[0-9]*: (ens3 *inet 192.0.2.10/24|ens8 *inet 10.0.2.15/24)')" = 2
  disk=$main_disk
}

# 7. No drive at all (no default devices: no empty CD-ROM drive either).
boot 7 -nodefaults -vga std
record 7
units_ok 7 none
check "boot 7: no drive: nothing to do" \
  grep -q 'bootwright\[[0-9]*\]: .*no cloud-init data source found' "$work/b7/journal.txt"
check "boot 7: the state file unchanged" same "$(get 7 $state_file)" "$state5"

# 30, 31 (on their own disk; see names_run above).
if [ "${BOOTWRIGHT_VM_LAST:-99}" -ge 30 ]; then names_run; fi

if d12; then
# 8. An upgrade due again, with an apt source that never resolves: the
#    final stage fails, nothing is recorded as upgraded.
get 7 $state_file | sed 's/^package_upgrade_applied: true$/package_upgrade_applied: false/' >"$work/state8"
echo 'deb [trusted=yes] http://mirror.bwvm.invalid/debian ./' >"$work/unreachable.list"
debugfs -w -f - "$disk" >/dev/null 2>&1 <<EOF
rm $state_file
write $work/state8 $state_file
sif $state_file mode 0100600
write $work/unreachable.list /etc/apt/sources.list.d/unreachable.list
sif /etc/apt/sources.list.d/unreachable.list mode 0100644
EOF
check "boot 8: the state file says no upgrade was applied" \
  grep -qx 'package_upgrade_applied: false' <(get 8 $state_file)
boot 8 -drive "file=$work/seed5.img,format=raw,if=virtio"
record 8
check "boot 8: bootwright-final.service failed" \
  grep -qx 'bootwright-final.service failed failed exit-code' <(report 8 unit)
check "boot 8: the journal says why: apt-get update could not fetch" \
  grep -q 'bootwright\[[0-9]*\]: .*apt-get update: exit status 100' "$work/b8/journal.txt"
check "boot 8: the state file still says no upgrade was applied" \
  grep -qx 'package_upgrade_applied: false' <(get 8 $state_file)

# 9. The source gone: the next boot tries the upgrade again.
debugfs -w -R "rm /etc/apt/sources.list.d/unreachable.list" "$disk" >/dev/null 2>&1
boot 9 -drive "file=$work/seed5.img,format=raw,if=virtio"
record 9
units_ok 9 due
check "boot 9: the upgrade tried again and recorded" \
  grep -qx 'package_upgrade_applied: true' <(get 9 $state_file)

# 10. A seed whose network-config is in version 2, a second NIC.
vm_seed_dir "$work/seed10" bob "$hash_bob" 192.0.2.1 "$keyb"
seed_v2 "$work/seed10"
vm_iso "$work/seed10" "$work/seed10.iso"
boot 10 -cdrom "$work/seed10.iso" "${nic2[@]}"
record 10
units_ok 10 none ens8
v2_ok 10

# 11 and on. Power cuts during a first boot, each followed by the next boot
#    of the same disk (tests/vm/powercut.sh).
pc_run 11
fi


finish
