#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Debian package, end to end: built with scripts/package.sh in a build
# tree of its own (never the test build, whose flags are not the package's),
# built twice to show it is reproducible, checked with lintian, installed, upgraded, removed and purged in a
# scratch root, its units checked with systemd-analyze and its manual pages
# with mandoc and man.
#
# The scratch root is an overlay whose lower layer is this machine's root,
# read-only, and whose upper layer is a tmpfs, all inside a mount namespace
# of its own: dpkg --root and the maintainer scripts see a complete system
# (the dependencies installed, deb-systemd-helper, a shell) and every change
# lands on the tmpfs. Nothing on the machine itself changes.
set -euo pipefail
[ -n "${BOOTWRIGHT:-}" ] || { echo "FAIL: BOOTWRIGHT is not set" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "FAIL: needs root" >&2; exit 1; }
src=${BW_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
build=$(cd "$(dirname "$BOOTWRIGHT")/../.." && pwd)

work=$(mktemp -d /tmp/bwpackage.XXXXXX)
trap 'rm -rf "$work"' EXIT
export work src build

fail() { echo "FAIL: $*" >&2; exit 1; }

# Kept beside the test build so that a second run only relinks.
pkgbuild=$build/package-build
deb=$(bash "$src/scripts/package.sh" "$pkgbuild" "$work/out" 2>"$work/package.log") ||
  { cat "$work/package.log" >&2; fail "scripts/package.sh"; }
[ "$(basename "$deb")" = "bootwright_0.1.0_$(dpkg --print-architecture).deb" ] ||
  fail "package name: $deb"
export deb

echo "== control"
dpkg-deb -f "$deb" Package Version Architecture Depends Recommends
[ "$(dpkg-deb -f "$deb" Recommends)" = "udev (>= 251), mtools, dosfstools" ] ||
  fail "Recommends: $(dpkg-deb -f "$deb" Recommends)"
depends=$(dpkg-deb -f "$deb" Depends)
for d in passwd systemd apt libyaml-0-2 libstdc++6 libarchive13 libcrypt1 zlib1g; do
  [[ ", $depends," == *", $d"[\ ,]* ]] || fail "Depends lacks $d: $depends"
done
# utf8proc is linked in (see CMakeLists.txt): no package of it is needed.
[[ ", $depends," != *", libutf8proc"* ]] || fail "Depends has libutf8proc: $depends"
[ "$(dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - ./conffiles)" = /etc/bootwright.yaml ] ||
  fail "/etc/bootwright.yaml is not a conffile"

echo "== hardened: the binary is PIE and bound at load time (hardening=+all)"
dpkg-deb -x "$deb" "$work/x"
for bin in usr/sbin/bootwright usr/bin/bootwright-seed; do
  dyn=$(readelf -d "$work/x/$bin")
  grep -q 'BIND_NOW' <<<"$dyn" || fail "the packaged $bin is not built with -z now"
  grep -q 'PIE' <<<"$dyn" || fail "the packaged $bin is not PIE"
done

echo "== reproducible: a second build of the same sources gives the same bytes"
# Relinked and regenerated, so every file gets a new time on disk.
rm -f "$pkgbuild/cmd/bootwright/bootwright" "$pkgbuild/cmd/bootwright-seed/bootwright-seed" \
  "$pkgbuild"/dist/*.gz
sleep 1
deb2=$(bash "$src/scripts/package.sh" "$pkgbuild" "$work/out2" 2>"$work/package2.log") ||
  { cat "$work/package2.log" >&2; fail "scripts/package.sh (second build)"; }
cmp -s "$deb" "$deb2" || {
  diff <(dpkg-deb -c "$deb") <(dpkg-deb -c "$deb2") >&2 || true
  fail "two builds of the same sources differ"
}

echo "== lintian"
lintian --fail-on error --display-info "$deb" 2>&1 | grep -v 'running with root privileges' ||
  true
lintian --fail-on error "$deb" >/dev/null 2>&1 || fail "lintian reports errors"

echo "== manual pages"
for page in "$src"/doc/bootwright.8 "$src"/doc/bootwright.yaml.5 "$src"/doc/bootwright-seed.1; do
  out=$(mandoc -T lint -W warning "$page" 2>&1) || true
  [ -z "$out" ] || fail "mandoc -T lint $page: $out"
  out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || true
  [ -z "$out" ] || fail "man --warnings $page: $out"
done

echo "== cmake --install twice, an edited configuration in between"
DESTDIR=$work/destdir cmake --install "$pkgbuild" >/dev/null
echo "# edited" >> "$work/destdir/etc/bootwright.yaml"
DESTDIR=$work/destdir cmake --install "$pkgbuild" >/dev/null
tail -1 "$work/destdir/etc/bootwright.yaml" | grep -qx "# edited" ||
  fail "cmake --install replaced an existing /etc/bootwright.yaml"
[ -x "$work/destdir/usr/sbin/bootwright" ] || fail "cmake --install: no /usr/sbin/bootwright"
[ -x "$work/destdir/usr/bin/bootwright-seed" ] || fail "cmake --install: no /usr/bin/bootwright-seed"

unshare -m --propagation private bash -euo pipefail -c '
fail() { echo "FAIL: $*" >&2; exit 1; }
mkdir "$work/layers" "$work/root"
mount -t tmpfs tmpfs "$work/layers"
mkdir "$work/layers/upper" "$work/layers/work"
mount -t overlay overlay \
  -o "lowerdir=/,upperdir=$work/layers/upper,workdir=$work/layers/work" "$work/root"
root=$work/root
mount -t proc proc "$root/proc"
# An empty /dev: no seed drive can be found in the scratch root.
mount -t tmpfs tmpfs "$root/dev"
mknod -m 666 "$root/dev/null" c 1 3
dpkg-query --admindir="$root/var/lib/dpkg" -W bootwright >/dev/null 2>&1 &&
  fail "bootwright is already installed on this machine; the test needs a clean root"

units="bootwright-boot.service bootwright-final.service"
unitdir=/lib/systemd/system
wants=$root/etc/systemd/system/multi-user.target.wants
enabled() {  # enabled UNIT: the enablement link is in place
  [ "$(readlink "$wants/$1")" = "$unitdir/$1" ]
}
inst() { dpkg --root="$root" "$@" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg $*"; }; }

echo "== install"
inst -i "$deb"
# path, mode, owner
while read -r path mode owner; do
  [ -e "$root$path" ] || fail "missing: $path"
  got=$(stat -c "%a %U:%G" "$root$path")
  [ "$got" = "$mode $owner" ] || fail "$path: $got, want $mode $owner"
done <<LIST
/usr/sbin/bootwright 755 root:root
/usr/bin/bootwright-seed 755 root:root
/usr/share/man/man1/bootwright-seed.1.gz 644 root:root
$unitdir/bootwright-boot.service 644 root:root
$unitdir/bootwright-final.service 644 root:root
/usr/lib/modules-load.d/bootwright.conf 644 root:root
/etc/bootwright.yaml 644 root:root
/usr/share/man/man8/bootwright.8.gz 644 root:root
/usr/share/man/man5/bootwright.yaml.5.gz 644 root:root
/usr/share/doc/bootwright/copyright 644 root:root
/usr/share/doc/bootwright/changelog.gz 644 root:root
/usr/share/doc/bootwright/boot.md 644 root:root
/usr/share/doc/bootwright/examples/seed/user-data 644 root:root
LIST
cmp -s "$root/etc/bootwright.yaml" "$src/dist/bootwright.yaml" || fail "/etc/bootwright.yaml differs from dist/"
# Every example, with its mode (the sample scripts stay runnable).
(cd "$src/examples" && find . -type f) | while read -r f; do
  installed=$root/usr/share/doc/bootwright/examples/${f#./}
  cmp -s "$src/examples/$f" "$installed" || fail "example $f not installed as it is"
  [ "$(stat -c %a "$src/examples/$f")" = "$(stat -c %a "$installed")" ] ||
    fail "example $f: mode $(stat -c %a "$installed")"
done
enabled bootwright-boot.service || fail "the boot unit is not enabled after installation"
# The final stage is started by the boot stage when an upgrade is due.
[ ! -e "$wants/bootwright-final.service" ] && [ ! -L "$wants/bootwright-final.service" ] ||
  fail "the final unit is enabled after installation"
grep -q "^WantedBy=" "$root$unitdir/bootwright-final.service" && fail "the final unit has an [Install] section"
grep -qx "Environment=BOOTWRIGHT_FINAL_UNIT=bootwright-final.service" "$root$unitdir/bootwright-boot.service" ||
  fail "the boot unit does not name the final stage for the pass to start"
# The boot stage starts bootwright alone; the pass does what ran beside it.
grep -Eq "^ExecStart(Pre|Post)=" "$root$unitdir/bootwright-boot.service" &&
  fail "the boot unit runs a program besides bootwright"
# Logins wait for the account and its keys.
grep -Eq "^Before=.*systemd-user-sessions\.service.*ssh\.service.*sshd\.service" "$root$unitdir/bootwright-boot.service" ||
  fail "the boot unit is not ordered before logins"
grep -qx "ExecStart=/usr/sbin/bootwright -stage boot" "$root$unitdir/bootwright-boot.service" || fail "boot unit ExecStart"
grep -qx "ExecStart=/usr/sbin/bootwright -stage final" "$root$unitdir/bootwright-final.service" || fail "final unit ExecStart"
[ ! -e "$root/var/lib/bootwright" ] || fail "installation created /var/lib/bootwright"

echo "== systemd-analyze verify"
out=$(cd / && chroot "$root" systemd-analyze verify $unitdir/bootwright-boot.service \
      $unitdir/bootwright-final.service 2>&1) || fail "systemd-analyze verify: $out"
[ -z "$out" ] || fail "systemd-analyze verify: $out"
# The whole boot transaction with both units enabled: an ordering cycle that
# involves them shows up here (other units of this machine may have warnings
# of their own, which are not this test'"'"'s business).
out=$(cd / && chroot "$root" systemd-analyze verify multi-user.target 2>&1 |
      grep -Ei "cycle|bootwright") || true
[ -z "$out" ] || fail "systemd-analyze verify multi-user.target: $out"

echo "== the shipped configuration, no seed drive: nothing to do"
set +e
err=$(chroot "$root" /usr/sbin/bootwright 2>&1 >/dev/null); rc=$?
set -e
[ $rc = 0 ] || fail "bootwright without a seed exited $rc: $err"
want="bootwright: no cloud-init data source found (looked for [/dev/disk/by-label/cidata /dev/disk/by-label/CIDATA /dev/sr0 /dev/sr1]); nothing to do"
[[ "$err" =~ ^[0-9]{4}/[0-9]{2}/[0-9]{2}\ [0-9]{2}:[0-9]{2}:[0-9]{2}\ (.*)$ ]] &&
  [ "${BASH_REMATCH[1]}" = "$want" ] || fail "log line: $err"
[ ! -e "$root/var/lib/bootwright" ] || fail "a pass without a seed touched /var/lib/bootwright"

echo "== reinstall: an edited configuration and a disabled unit stay so"
echo "# edited" >> "$root/etc/bootwright.yaml"
rm "$wants/bootwright-boot.service"
inst -i "$deb"
tail -1 "$root/etc/bootwright.yaml" | grep -qx "# edited" || fail "reinstall replaced the edited configuration"
[ ! -e "$wants/bootwright-boot.service" ] || fail "reinstall enabled the unit the administrator disabled"
ln -s "$unitdir/bootwright-boot.service" "$wants/bootwright-boot.service"

echo "== remove: units disabled, state and configuration kept"
mkdir -m 700 "$root/var/lib/bootwright"
echo "package_upgrade_applied: true" > "$root/var/lib/bootwright/cloud-init-data.yaml"
inst -r bootwright
for u in $units; do
  [ ! -e "$wants/$u" ] && [ ! -L "$wants/$u" ] || fail "$u still enabled after removal"
  [ ! -e "$root$unitdir/$u" ] || fail "$u still installed after removal"
done
[ ! -e "$root/usr/sbin/bootwright" ] || fail "binary left after removal"
[ ! -e "$root/usr/bin/bootwright-seed" ] || fail "bootwright-seed left after removal"
[ -f "$root/var/lib/bootwright/cloud-init-data.yaml" ] || fail "removal deleted the state file"
[ -f "$root/etc/bootwright.yaml" ] || fail "removal deleted the configuration"

echo "== install again after removal: the boot unit enabled"
inst -i "$deb"
enabled bootwright-boot.service || fail "the boot unit not enabled on installation after removal"

echo "== purge: everything gone"
inst -P bootwright
for u in $units; do [ ! -L "$wants/$u" ] || fail "$u link left after purge"; done
for p in /var/lib/bootwright /etc/bootwright.yaml /usr/share/doc/bootwright \
         /var/lib/systemd/deb-systemd-helper-enabled/bootwright-boot.service.dsh-also; do
  [ ! -e "$root$p" ] || fail "left after purge: $p"
done

# An earlier installation enabled the final stage into multi-user.target, as
# deb-systemd-helper records it: the link, its record, the list of links.
helper=$root/var/lib/systemd/deb-systemd-helper-enabled
old_final() {  # old_final enabled|disabled
  mkdir -p "$wants" "$helper/multi-user.target.wants"
  echo "/etc/systemd/system/multi-user.target.wants/bootwright-final.service" \
    >"$helper/bootwright-final.service.dsh-also"
  : >"$helper/multi-user.target.wants/bootwright-final.service"
  if [ "$1" = enabled ]; then
    ln -s "$unitdir/bootwright-final.service" "$wants/bootwright-final.service"
  fi
}
mask=$root/etc/systemd/system/bootwright-final.service
echo "== upgrade from an installation that enabled the final stage: the link goes"
inst -i "$deb"
old_final enabled
inst -i "$deb"
[ ! -L "$wants/bootwright-final.service" ] || fail "the old final unit link is left"
[ ! -e "$helper/bootwright-final.service.dsh-also" ] || fail "the old final unit record is left"
[ ! -L "$mask" ] || fail "the final unit was masked though it was enabled"
enabled bootwright-boot.service || fail "the boot unit is not enabled after the upgrade"
inst -P bootwright

echo "== upgrade from an installation whose final stage was disabled: masked; purge unmasks"
inst -i "$deb"
old_final disabled
inst -i "$deb"
[ "$(readlink "$mask")" = /dev/null ] || fail "the disabled final unit is not masked"
[ ! -e "$helper/bootwright-final.service.dsh-also" ] || fail "the old final unit record is left"
inst -i "$deb"
[ "$(readlink "$mask")" = /dev/null ] || fail "a reinstall unmasked the final unit"
inst -P bootwright
[ ! -L "$mask" ] || fail "purge left the mask it made"
# A mask the administrator made is theirs.
ln -s /dev/null "$mask"
inst -i "$deb"
inst -P bootwright
[ "$(readlink "$mask")" = /dev/null ] || fail "purge removed the administrator'"'"'s own mask"
rm "$mask"
echo "PASS"
'
