#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Try bootwright in a virtual machine: builds the Debian package, a Debian 12
# or 13 guest image with the package installed (by the VM test's image builder,
# tests/vm/image.sh), a seed image from SEED with bootwright-seed make,
# and boots the guest under QEMU with its serial console on this terminal.
# Watch the boot stage run, then log in with the seed's account.
#
#   sudo bash scripts/try-vm.sh [--release 12|13] [SEED]
#
# The release defaults to 12; the same package serves both. SEED is a directory holding user-data and, optionally, network-config
# (default examples/seed: the account alice, password "secret"). Needs root
# (mmdebstrap in root mode, dpkg in the guest's tree) and the machine's
# package mirror the first time; the guest's root file system is then kept
# in /var/cache/bootwright-vm (about 700 MB a release; BOOTWRIGHT_VM_CACHE). QEMU runs
# by software emulation (no KVM needed): a boot takes a minute or two.
#
# The guest's network card has the sample seed's MAC address on QEMU's user
# network 192.0.2.0/24, gateway 192.0.2.1 and name server 192.0.2.53, as the
# sample seed configures it, so its package upgrade reaches the mirror. A
# seed with other addresses boots the same, without a way out.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" = 0 ] || { echo "try-vm: needs root; run: sudo bash scripts/try-vm.sh [--release 12|13] [SEED]" >&2; exit 1; }
. tests/vm/image.sh
if [ "${1:-}" = --release ]; then
  vm_release=$(vm_release_of "${2:-}") ||
    { echo "usage: sudo bash scripts/try-vm.sh [--release 12|13] [SEED]" >&2; exit 2; }
  shift 2
fi
seed=$(readlink -f "${1:-examples/seed}")
[ -f "$seed/user-data" ] || { echo "try-vm: $seed has no user-data" >&2; exit 1; }

say() { printf 'try-vm: %s\n' "$*" >&2; }
say "installing what is missing (apt-get)"
vm_deps
work=$(mktemp -d /var/tmp/bootwright-try.XXXXXX)
trap 'rm -rf "$work"' EXIT
say "building the package in build-deb/"
deb=$(bash scripts/package.sh build-deb 2>"$work/package.log") ||
  { cat "$work/package.log" >&2; exit 1; }

say "making a seed image from $seed"
net=()
[ ! -f "$seed/network-config" ] || net=(--network-config "$seed/network-config")
build-deb/cmd/bootwright-seed/bootwright-seed make -o "$work/seed.iso" \
  --user-data "$seed/user-data" "${net[@]}" >&2

# The guest image, built by the VM test's builder (tests/vm/image.sh): the
# cached root file system with the package installed by dpkg, an empty
# machine-id. Instead of the test's own parts, a machine to log in to: the
# consoles' login prompts kept, the machine's apt sources, a plain host name.
try_guest() {
  local root=$1
  rm -f "$root/var/lib/bootwright/cloud-init-data.yaml"
  echo debian >"$root/etc/hostname"
  printf '127.0.0.1\tlocalhost\n127.0.1.1\tdebian\n' >"$root/etc/hosts"
}
say "making the Debian $vm_release guest image (the first time, mmdebstrap takes several minutes)"
vm_image "$deb" "$work" try_guest

user=$(sed -n 's/^user:[[:space:]]*//p' "$seed/user-data" | head -1)
[ -n "$user" ] || user="the default user"
cat >&2 <<EOF
try-vm: booting; the serial console follows.
try-vm: log in as $user with the password the seed's hash was made from
try-vm: ("secret" for examples/seed); the boot's messages may hide the login prompt at
try-vm: first: press Enter for a fresh one. Then, for instance:
try-vm:   systemctl status bootwright-boot.service bootwright-final.service
try-vm:   journalctl -b -u 'bootwright-*'
try-vm: To leave QEMU: press Ctrl-A, then X. Nothing is kept: the image is removed.

EOF
qemu-system-x86_64 -machine pc -accel tcg,thread=multi -smp 2 -m 1024 \
  -nographic -no-reboot \
  -kernel "$work/vmlinuz" -initrd "$work/initrd.img" \
  -append "root=/dev/vda rw console=ttyS0 loglevel=3" \
  -drive "file=$work/disk.img,format=raw,if=virtio" \
  -netdev user,id=n0,net=192.0.2.0/24,host=192.0.2.1,dns=192.0.2.53 \
  -device "virtio-net-pci,netdev=n0,mac=$vm_mac" \
  -cdrom "$work/seed.iso"
