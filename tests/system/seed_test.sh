#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# bootwright-seed against the real thing: the command line; render on the
# sample seed and a real pass on the same seed write the same files, and
# render's plan lists the programs the pass ran, in order (first pass, and
# the pass after it); images made by make are read back by check and by a
# pass.
set -euo pipefail
source "$(dirname "$0")/sandbox.sh"
: "${BOOTWRIGHT_SEED:?BOOTWRIGHT_SEED (path of the built bootwright-seed) is not set}"
: "${BW_SOURCE_DIR:?BW_SOURCE_DIR (the source tree) is not set}"
export BOOTWRIGHT_SEED
sb_init
cp "$BW_SOURCE_DIR"/examples/seed/* "$SB/seed/"

seed() { bws "$@"; }
eq() {
  [ "$2" == "$3" ] && return
  echo "FAIL: $1" >&2
  diff <(printf '%s\n' "$3") <(printf '%s\n' "$2") | sed 's/^/  /' >&2
  exit 1
}

# ---- The command line.
seed --help
eq "--help status" "$rc" 0
[[ "$out" == "Usage: bootwright-seed COMMAND "* ]] || eq "--help text" "$out" "Usage: ..."
# The exit statuses as check gives them: warnings alone give 0.
eq "--help exit status" "$(sed -n '/^Exit status:/,/^See/p' "$SB/out")" "Exit status:
  0  check found no errors (warnings alone give 0, unless --strict),
     render's pass would succeed, make wrote the image
  1  check found errors, render's pass would stop, make refused the seed,
     or a seed or file could not be read or written
  2  usage error
See bootwright-seed(1)."
seed --version
eq "--version" "$rc $out" "0 bootwright-seed 0.1.0"
for c in check render make; do
  seed "$c" --help
  eq "$c --help status" "$rc" 0
  [[ "$out" == "Usage: bootwright-seed $c"* ]] || eq "$c --help text" "$out" "Usage: bootwright-seed $c ..."
done
try="Try 'bootwright-seed --help' for more information."
seed
eq "no command" "$rc|$err" "2|bootwright-seed: missing COMMAND
$try"
seed frobnicate
eq "unknown command" "$rc|$err" "2|bootwright-seed: unknown command 'frobnicate'
$try"
seed check --bogus "$SB/seed"
eq "unknown option" "$rc|$err" "2|bootwright-seed check: unrecognized option '--bogus'
Try 'bootwright-seed check --help' for more information."
seed render "$SB/seed" --root
eq "missing argument" "$rc|$err" "2|bootwright-seed render: option '--root' requires an argument
Try 'bootwright-seed render --help' for more information."
seed render "$SB/seed" --root /
eq "render into /" "$rc|${err%%$'\n'*}" "2|bootwright-seed render: --root must not be the machine's root directory"
seed make --user-data "$SB/seed/user-data"
eq "make without -o" "$rc|${err%%$'\n'*}" "2|bootwright-seed make: missing -o IMAGE"

# ---- check: clean, warnings (with and without --strict), errors.
seed check "$SB/seed" "$BW_SOURCE_DIR/examples/seed"
eq "clean seeds" "$rc|$out|$err" "0||"
mkdir "$SB/warn" "$SB/bad"
printf '#cloud-config\nssh_import_id: [gh:alice]\nuser: alice\n' > "$SB/warn/user-data"
printf 'user: [alice\n' > "$SB/bad/user-data"
seed check "$SB/warn"
eq "warnings" "$rc|$out" "0|$SB/warn/user-data:2: warning: cloud-config key \"ssh_import_id\" is not read by bootwright; put public keys in ssh_authorized_keys
0 errors, 1 warning"
seed check --strict "$SB/warn"
eq "warnings, strict" "$rc|${out##*$'\n'}" "1|0 errors, 1 warning (warnings count as errors)"
# A seed that cannot be opened names its path once.
seed check "$SB/bad" "$SB/nowhere" "$SB/bad/user-data"
eq "errors" "$rc|$out" "1|$SB/bad/user-data:2: error: did not find expected ',' or ']'
$SB/nowhere: error: No such file or directory
$SB/bad/user-data: error: neither a directory, an ISO 9660 image nor a FAT image
3 errors, 0 warnings"

# ---- make refuses a seed with errors and writes nothing.
seed make -o "$SB/bad.iso" --user-data "$SB/bad/user-data"
eq "make on errors" "$rc|$err" "1|bootwright-seed make: not writing $SB/bad.iso: the seed has findings to fix"
[ ! -e "$SB/bad.iso" ] || sb_fail "make wrote an image of a bad seed"

# ---- make from a seed directory (or image) instead of files one by one.
seed make -o "$SB/fromdir.img" --fat "$SB/seed"
eq "make SEED" "$rc|$out|$err" "0|wrote $SB/fromdir.img: FAT labelled CIDATA, with user-data and network-config|"
seed make -o "$SB/fromimage.iso" "$SB/fromdir.img"
eq "make from an image" "$rc|$out" "0|wrote $SB/fromimage.iso: ISO 9660 with the volume id cidata, with user-data and network-config"
seed check --verbose "$SB/fromimage.iso"
eq "check what make SEED wrote" "$rc|$out" "0|$SB/fromimage.iso: ISO 9660 image, label \"cidata\"
0 errors, 0 warnings"
mkdir "$SB/onlyud"
cp "$SB/seed/user-data" "$SB/onlyud/"
seed make -o "$SB/onlyud.iso" "$SB/onlyud"
eq "make SEED without network-config" "$rc|$out" "0|wrote $SB/onlyud.iso: ISO 9660 with the volume id cidata, with user-data"
seed make -o "$SB/bad2.iso" "$SB/bad"
eq "make SEED on errors" "$rc|$out|$err" "1|$SB/bad/user-data:2: error: did not find expected ',' or ']'
1 error, 0 warnings|bootwright-seed make: not writing $SB/bad2.iso: the seed has findings to fix"
seed make -o "$SB/x.iso" --user-data "$SB/seed/user-data" "$SB/seed"
eq "make SEED and FILE" "$rc|$err" "2|bootwright-seed make: give SEED or --user-data FILE, not both
Try 'bootwright-seed make --help' for more information."
seed make -o "$SB/x.iso" "$SB/seed" "$SB/onlyud"
eq "make two SEEDs" "$rc|$err" "2|bootwright-seed make: unexpected argument '$SB/onlyud'
Try 'bootwright-seed make --help' for more information."
seed make -o "$SB/x.iso" "$SB/nowhere"
eq "make a missing SEED" "$rc|$err" "1|bootwright-seed make: stat $SB/nowhere: No such file or directory"
[ ! -e "$SB/x.iso" ] && [ ! -e "$SB/bad2.iso" ] || sb_fail "make wrote an image it refused"

# ---- make leaves alone what it did not make: a directory of the user's
# named like a scratch file survives a make that succeeds and one that
# fails; a folder that is not there is named with the system's reason.
mkdir -p "$SB/keep/out.iso.partial" "$SB/keep/dir.iso.partial" "$SB/keep/dir.iso"
echo mine > "$SB/keep/out.iso.partial/file"
echo mine > "$SB/keep/dir.iso.partial/file"
seed make -o "$SB/keep/out.iso" --user-data "$SB/seed/user-data"
eq "make beside a .partial directory" "$rc|$out" "0|wrote $SB/keep/out.iso: ISO 9660 with the volume id cidata, with user-data"
seed make -o "$SB/keep/dir.iso" --user-data "$SB/seed/user-data"
[[ "$rc|$err" == "1|bootwright-seed make: rename $SB/keep/.dir.iso."*".partial $SB/keep/dir.iso: Is a directory" ]] ||
  eq "make over a directory" "$rc|$err" "1|bootwright-seed make: rename $SB/keep/.dir.iso.*.partial $SB/keep/dir.iso: Is a directory"
eq "what make left" "$(cd "$SB/keep" && find . | sort)" ".
./dir.iso
./dir.iso.partial
./dir.iso.partial/file
./out.iso
./out.iso.partial
./out.iso.partial/file"
seed make -o "$SB/nowhere/out.iso" --user-data "$SB/seed/user-data"
eq "make into a missing folder" "$rc|$err" "1|bootwright-seed make: open $SB/nowhere/out.iso: No such file or directory"

# ---- check on an ISO 9660 image with Joliet names only and a name outside
# ASCII (which libarchive cannot give in the C locale): read, and its
# temporary copy gone afterwards.
mkdir -p "$SB/joliet" "$SB/tmp"
cp "$SB/seed/user-data" "$SB/joliet/"
echo notes > "$SB/joliet/r$(printf '\xc3\xa9')sum$(printf '\xc3\xa9').txt"
genisoimage -quiet -J -V cidata -o "$SB/joliet.iso" "$SB/joliet"
rc=0
LC_ALL=C TMPDIR=$SB/tmp "$BOOTWRIGHT_SEED" check --verbose "$SB/joliet.iso" > "$SB/out" 2> "$SB/err" || rc=$?
eq "check a Joliet-only image" "$rc|$(cat "$SB/out" "$SB/err")" "0|$SB/joliet.iso: ISO 9660 image, label \"cidata\"
0 errors, 0 warnings"
eq "the copy is gone" "$(ls -A "$SB/tmp")" ""

# ---- Every program a pass runs, logged in order to $SB/log/programs:
# systemctl, networkctl, apt-get and udevadm are recording stubs, hostname,
# useradd and chpasswd the real programs.
sb_stub systemctl networkctl apt-get
for p in systemctl networkctl apt-get udevadm; do mv "$SB/stubs/$p" "$SB/stubs/.$p"; done
for p in systemctl networkctl apt-get udevadm hostname useradd chpasswd; do
  target=$SB/stubs/.$p
  [ -x "$target" ] || target=$(PATH=/usr/sbin:/usr/bin:/sbin:/bin command -v "$p")
  printf '#!/bin/bash\necho "%s $*" >> "%s/log/programs"\nexec "%s" "$@"\n' \
    "$p" "$SB" "$target" > "$SB/stubs/$p"
  chmod 755 "$SB/stubs/$p"
done

sb_run '
set -u
seed() { bws "$@"; }
state=/var/lib/bootwright/cloud-init-data.yaml
# render starts from the files of this machine that a pass edits.
machine_root() {
  rm -rf "$1"; mkdir -p "$1/etc/systemd"
  cp /etc/hosts /etc/passwd /etc/debian_version "$1/etc/"
  [ ! -d /home/alice ] || mkdir -p "$1/home/alice"
  [ ! -e /etc/systemd/resolved.conf ] || cp /etc/systemd/resolved.conf "$1/etc/systemd/"
}
same_as_pass() {  # same_as_pass ROOT WHAT: files and program list
  local f
  for f in etc/hostname etc/hosts etc/systemd/resolved.conf \
           etc/systemd/network/70-cloud-init-525400123456.link \
           etc/systemd/network/70-cloud-init-525400123456.network \
           home/alice/.ssh/authorized_keys; do
    [ -e "/$f" ] || { echo "FAIL: $2: the pass wrote no /$f" >&2; exit 1; }
    cmp "$1/$f" "/$f" || { echo "FAIL: $2: $f differs" >&2; diff "$1/$f" "/$f" >&2; exit 1; }
  done
  expect_eq "$2: programs" "$(grep -v "^[# ]" "$1/plan.txt")" "$(cat "$SB/log/programs")"
}

# First pass.
machine_root "$SB/root1"
seed render "$SB/seed" --root "$SB/root1"
expect_eq "render status ($err)" "$rc|$out" "0|wrote under $SB/root1 the files a first pass would write, and $SB/root1/plan.txt"
bw
expect_eq "first pass ($err)" "$rc" 0
same_as_pass "$SB/root1" "first pass"
grep -qx "    stdin: alice:\$6\$..." "$SB/root1/plan.txt" || { echo "FAIL: chpasswd input in the plan" >&2; cat "$SB/root1/plan.txt" >&2; exit 1; }
grep -q bootwright\\$ "$SB/root1/plan.txt" && { echo "FAIL: the hash is in the plan" >&2; exit 1; }

# The pass after it, from its state file: nothing to write, only systemd-networkd
# made sure of.
: > "$SB/log/programs"
machine_root "$SB/root2"
touch "$SB/before-render"
seed render "$SB/seed" --root "$SB/root2" --state $state
expect_eq "render from state ($err)" "$rc|$out" "0|wrote under $SB/root2 the files the next pass would write, and $SB/root2/plan.txt"
bw
expect_eq "second pass ($err)" "$rc" 0
expect_eq "second pass: programs" "$(grep -v "^[# ]" "$SB/root2/plan.txt")" "$(cat "$SB/log/programs")"
expect_eq "second pass: only networkd" "$(cat "$SB/log/programs")" "systemctl enable --now --no-reload --no-block systemd-networkd.service"
expect_eq "second pass: files rendered" "$(cd "$SB/root2" && find . -newer "$SB/before-render" -type f | sort)" "./plan.txt"

# Images made by make: check reads them back with the label, and a first
# pass on the image writes what render said.
for kind in iso fat; do
  flag=; label=cidata; name="ISO 9660 image"; made="ISO 9660 with the volume id cidata"
  [ $kind = iso ] || { flag=--fat; label=CIDATA; name="FAT image"; made="FAT labelled CIDATA"; }
  seed make -o "$SB/made.$kind" --user-data "$SB/seed/user-data" --network-config "$SB/seed/network-config" $flag
  expect_eq "make $kind ($err)" "$rc|$out" "0|wrote $SB/made.$kind: $made, with user-data and network-config"
  seed check --verbose "$SB/made.$kind"
  expect_eq "check $kind" "$rc|$(cat "$SB/out")" "0|$SB/made.$kind: $name, label \"$label\"
0 errors, 0 warnings"
  cp "$SB/made.$kind" "$SB/seed.img"
  present_seed
  rm -f $state; remove_user alice; rm -rf /etc/systemd/network
  : > "$SB/log/programs"
  machine_root "$SB/root3"
  seed render "$SB/made.$kind" --root "$SB/root3"
  expect_eq "render $kind ($err)" "$rc" 0
  bw
  expect_eq "pass on the $kind image ($err)" "$rc" 0
  same_as_pass "$SB/root3" "pass on the $kind image"
done
echo "seed_test: ok"
'
