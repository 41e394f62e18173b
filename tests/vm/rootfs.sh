#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds (or takes from the cache) the base root file system of the test
# guest: a minimal Debian 12 with a kernel, systemd, udev, systemd-resolved
# and the package's own dependencies, as an uncompressed tarball.
#
#   bash tests/vm/rootfs.sh DEB CACHE_DIR
#
# Prints the tarball's path. The tarball is kept in CACHE_DIR under a name
# made from a checksum of everything that goes into it (the package list,
# the .deb's dependencies, the apt sources and this script), so a machine
# that is reused builds it once. It comes from the machine's own apt sources
# (only their bookworm entries), so no mirror is named here.
set -euo pipefail
deb=$1
cache=$2
here=$(cd "$(dirname "$0")" && pwd)

# What the guest needs besides the package: a kernel and initramfs to boot
# with -kernel/-initrd, systemd as init, udev, systemd-resolved and D-Bus
# (for resolvectl), iproute2 for the report.
base_pkgs=(systemd systemd-sysv systemd-resolved udev dbus linux-image-amd64
           initramfs-tools iproute2 passwd mount apt)

# The .deb's own dependencies, without their version constraints.
deb_deps=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' |
  sed -E 's/\(.*\)//; s/\|.*//; s/[[:space:]]//g' | grep -v '^$' | sort -u)

# The machine's bookworm sources, one-line or deb822 style.
sources() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    grep -E '^[[:space:]]*deb[[:space:]]' "$f" | grep -E '[[:space:]]bookworm' || true
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # Keep the stanzas that name a bookworm suite and are not disabled.
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /(^|\n)Suites:[^\n]*bookworm/ && !/(^|\n)Enabled:[[:space:]]*no/ &&
         /(^|\n)Types:[^\n]*deb([[:space:]]|$)/' "$f"
  done
}
src=$(sources)
[ -n "$src" ] || { echo "rootfs.sh: no bookworm entry in the apt sources" >&2; exit 1; }

pkgs=$(printf '%s\n' "${base_pkgs[@]}" $deb_deps | sort -u | paste -sd, -)
key=$( { echo "$pkgs"; echo "$src"; cat "$0"; } | sha256sum | cut -c1-16)
tarball=$cache/rootfs-$key.tar
if [ ! -s "$tarball" ]; then
  mkdir -p "$cache"
  rm -f "$cache"/rootfs-*.tar.partial
  echo "vm: building the root file system ($pkgs)" >&2
  # The default timeout of the caller bounds this; mmdebstrap itself needs
  # no network but the mirror's.
  printf '%s\n' "$src" | mmdebstrap --mode=root --variant=minbase \
    --include="$pkgs" --format=tar --quiet \
    bookworm "$tarball.partial" - >&2
  mv "$tarball.partial" "$tarball"
  # Older cached tarballs are of no more use.
  find "$cache" -maxdepth 1 -name 'rootfs-*.tar' ! -name "rootfs-$key.tar" -delete
fi
echo "$tarball"
