#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds (or takes from the cache) the base root file system of the test
# guest: a minimal Debian of the given release with a kernel, systemd, udev,
# systemd-resolved and the package's own dependencies, as an uncompressed
# tarball.
#
#   bash tests/vm/rootfs.sh DEB CACHE_DIR [RELEASE]
#
# RELEASE is 12 (bookworm, the default) or 13 (trixie), by number or name.
# Prints the tarball's path. The tarball is kept in CACHE_DIR under a name
# made from the release and a checksum of everything that goes into it (the
# package list, the .deb's dependencies, the apt sources and this script),
# so a machine that is reused builds each release once. It comes from the
# machine's own apt sources, so no mirror is named here: their entries for
# the release when they have some, else their entries for the machine's own
# release with the suite names changed (a mirror of Debian serves every
# release under the same address).
set -euo pipefail
deb=$1
cache=$2
case ${3:-12} in
12 | bookworm) release=bookworm ;;
13 | trixie) release=trixie ;;
*) echo "rootfs.sh: unknown release $3 (want 12 or 13)" >&2; exit 2 ;;
esac

# What the guest needs besides the package: a kernel and initramfs to boot
# with -kernel/-initrd, systemd as init, udev, systemd-resolved and D-Bus
# (for resolvectl), iproute2 for the report; the SSH server and sudo, which
# the accounts of the seed are logged in to and administer with.
base_pkgs=(systemd systemd-sysv systemd-resolved udev dbus linux-image-amd64
           initramfs-tools iproute2 passwd mount apt openssh-server sudo)

# The .deb's own dependencies, without their version constraints. On 13 a
# library renamed for 64-bit time (libarchive13t64) provides the old name,
# and apt takes the one provider of such a name.
deb_deps=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' |
  sed -E 's/\(.*\)//; s/\|.*//; s/[[:space:]]//g' | grep -v '^$' | sort -u)

# The machine's entries of one suite family (SUITE, SUITE-updates,
# SUITE-security), one-line or deb822 style.
sources() {
  local suite=$1 f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    grep -E '^[[:space:]]*deb[[:space:]]' "$f" | grep -E "[[:space:]]$suite([-[:space:]]|\$)" || true
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # Keep the stanzas that name such a suite and are not disabled.
    awk -v s="$suite" 'BEGIN { RS = ""; ORS = "\n\n" }
         $0 ~ ("(^|\n)Suites:[^\n]*[[:space:]]" s "([-[:space:]\n]|$)") &&
         !/(^|\n)Enabled:[[:space:]]*no/ && /(^|\n)Types:[^\n]*deb([[:space:]]|$)/' "$f"
  done
}
src=$(sources "$release")
if [ -z "$src" ]; then
  own=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$own" ] && [ "$own" != "$release" ] && src=$(sources "$own" | sed -E "s/\\b$own(-updates|-security)?\\b/$release\\1/g")
fi
[ -n "$src" ] || { echo "rootfs.sh: no $release entry in the apt sources" >&2; exit 1; }

pkgs=$(printf '%s\n' "${base_pkgs[@]}" $deb_deps | sort -u | paste -sd, -)
key=$( { echo "$release"; echo "$pkgs"; echo "$src"; cat "$0"; } | sha256sum | cut -c1-16)
tarball=$cache/rootfs-$release-$key.tar
if [ ! -s "$tarball" ]; then
  mkdir -p "$cache"
  rm -f "$cache"/rootfs-"$release"-*.tar.partial
  echo "vm: building the $release root file system ($pkgs)" >&2
  # The default timeout of the caller bounds this; mmdebstrap itself needs
  # no network but the mirror's.
  printf '%s\n' "$src" | mmdebstrap --mode=root --variant=minbase \
    --include="$pkgs" --format=tar --quiet \
    "$release" "$tarball.partial" - >&2
  mv "$tarball.partial" "$tarball"
  # Older cached tarballs of this release, and those named before releases
  # were, are of no more use.
  find "$cache" -maxdepth 1 \( -name "rootfs-$release-*.tar" ! -name "rootfs-$release-$key.tar" \
    -o -regex '.*/rootfs-[0-9a-f]+\.tar' \) -delete
fi
echo "$tarball"
