#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The README's "From source" steps, run as they are written there: the cmake
# lines of that section are read from README.md, their build directory moved
# beside the test build and their install into a staging directory
# (DESTDIR). Then everything a from-source install promises must be in it:
# the programs (the boot unit's helper too), the two units naming the
# installed binary, the configuration, the three manual pages and the
# examples. So a README whose build step leaves out something that the
# install step installs fails here.
set -euo pipefail
src=${BW_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
[ -n "${BOOTWRIGHT:-}" ] || { echo "FAIL: BOOTWRIGHT is not set" >&2; exit 1; }
build=$(cd "$(dirname "$BOOTWRIGHT")/../.." && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d /tmp/bwinstall.XXXXXX)
trap 'rm -rf "$work"' EXIT
# Kept beside the test build, so that a second run only checks it is up to date.
tree=$build/source-install
stage=$work/stage

# The section's indented command lines that run cmake, comments dropped.
steps=$(awk '/^### From source/ { on = 1; next } on && /^#/ { exit }
             on && /^    cmake / { sub(/^    /, ""); sub(/[[:space:]]+#.*$/, ""); print }' \
        "$src/README.md")
[ "$(grep -c . <<<"$steps")" = 3 ] || fail "README's From source: want 3 cmake lines, got: $steps"
dir=$(sed -n 's/^cmake -S \. -B \([^ ]*\).*/\1/p' <<<"$steps")
[ -n "$dir" ] || fail "README's From source: no 'cmake -S . -B DIR' line: $steps"

cd "$src"
while IFS= read -r step; do
  step=${step//" $dir"/" $tree"}
  case $step in
    # With the test build's warning flags: a warning fails here too, and a
    # compiler cache that served the test build serves this one.
    "cmake -S "*) step="$step -DBOOTWRIGHT_WERROR=ON" ;;
    "cmake --install "*) step="DESTDIR=$stage $step" ;;
  esac
  echo "\$ $step"
  eval "$step" >"$work/step.log" 2>&1 || { cat "$work/step.log" >&2; fail "$step"; }
done <<<"$steps"

unitdir=$(sed -n 's/^BOOTWRIGHT_SYSTEMD_UNIT_DIR:[A-Z]*=//p' "$tree/CMakeCache.txt")
[ -n "$unitdir" ] || fail "no BOOTWRIGHT_SYSTEMD_UNIT_DIR in $tree/CMakeCache.txt"
for f in /usr/sbin/bootwright /usr/bin/bootwright-seed; do
  [ -x "$stage$f" ] || fail "not installed: $f"
done
for f in "$unitdir/bootwright-boot.service" "$unitdir/bootwright-final.service" \
         /etc/bootwright.yaml /usr/share/man/man8/bootwright.8.gz \
         /usr/share/man/man5/bootwright.yaml.5.gz /usr/share/man/man1/bootwright-seed.1.gz \
         /usr/share/doc/bootwright/examples/seed/user-data; do
  [ -f "$stage$f" ] || fail "not installed: $f"
done
cmp -s "$stage/etc/bootwright.yaml" "$src/dist/bootwright.yaml" || fail "/etc/bootwright.yaml differs from dist/"
for stage_name in boot final; do
  grep -qx "ExecStart=/usr/sbin/bootwright -stage $stage_name" \
    "$stage$unitdir/bootwright-$stage_name.service" ||
    fail "bootwright-$stage_name.service does not run /usr/sbin/bootwright -stage $stage_name"
done
"$stage/usr/bin/bootwright-seed" check "$src/examples/seed" >/dev/null ||
  fail "the installed bootwright-seed does not run"
echo PASS
