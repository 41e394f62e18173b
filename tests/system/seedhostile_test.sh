#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# bootwright-seed against hostile seeds, images and roots: no byte of a seed
# reaches the terminal as a control character (labels, names, keys, values;
# check, render, make and plan.txt); FIFOs and device nodes hold nothing;
# '@@' and long names make images like any other; a stop signal during make
# leaves nothing and stops mcopy; the directory is synced after the rename;
# render never crosses a mount point inside its directory.
set -euo pipefail
source "$(dirname "$0")/sandbox.sh"
: "${BOOTWRIGHT_SEED:?BOOTWRIGHT_SEED (path of the built bootwright-seed) is not set}"
: "${BW_SOURCE_DIR:?BW_SOURCE_DIR (the source tree) is not set}"
export BOOTWRIGHT_SEED
sb_init
T=$SB/t
mkdir -p "$T"
export TMPDIR=$SB/tmp

seed() { bws "$@"; }
eq() { expect_eq "$@"; }
# Whether a file holds anything that steers a terminal: a C0 control other
# than the line feed that ends a line, DEL, a byte that is not UTF-8, a C1
# control, or a character that reorders, hides or breaks lines.
steers() {
  perl -e 'local $/; my $t = <STDIN>;
    exit 0 if $t =~ /[\x00-\x09\x0b-\x1f\x7f]/;
    exit 0 unless utf8::decode($t);
    exit 0 if $t =~ /[\x{80}-\x{9f}\x{200b}-\x{200f}\x{2028}-\x{202e}\x{2060}-\x{206f}\x{feff}]/;
    exit 1' < "$1"
}
clean() {  # clean WHAT FILE...: none of the files steers a terminal
  local what=$1 f
  shift
  for f in "$@"; do
    if steers "$f"; then
      echo "FAIL: $what: $f reaches the terminal with a control character:" >&2
      od -c "$f" | head -20 >&2
      exit 1
    fi
  done
}

# ---- 1. The terminal. Every C0 control, DEL, and characters that steer a
# terminal or break a line, in every place a seed's text is printed from.
values=()
for b in $(seq 1 31) 127; do values+=("$(printf '\\x%02x' "$b")"); done
values+=('\0' '\e[8m' '\e]0;title\a' '\u0085' '\u009b' '\u2028' '\u2029' '\u202e' '\ufeff')
n=0
for v in "${values[@]}"; do
  n=$((n + 1))
  d=$T/v$n
  mkdir -p "$d/fqdn" "$d/user" "$d/net"
  # Written as YAML escapes in double quotes: the files are ASCII, the
  # values are not.
  printf '#cloud-config\nfqdn: "web%s.example.org"\n"hostnam%se": x\n' "$v" "$v" > "$d/fqdn/user-data"
  printf '#cloud-config\nuser: "al%sice"\npassword: "pw%s"\nssh_authorized_keys:\n  - "ssh-ed25519 AAAA%s c"\n  - "ke%sy"\n' \
    "$v" "$v" "$v" "$v" > "$d/user/user-data"
  printf '#cloud-config\nuser: alice\n' > "$d/net/user-data"
  printf 'version: 1\nconfig:\n  - type: physical\n    name: "eth%s"\n    mac_address: "52:54:00:12:34:5%s"\n    subnets:\n      - {type: static, address: "192.0.2.1%s", netmask: "255.0.255.%s"}\n  - type: nameserver\n    address: ["192.0.2.%s"]\n    search: ["ex%sample.org"]\n  - type: phys%sical\n' \
    "$v" "$v" "$v" "$v" "$v" "$v" "$v" > "$d/net/network-config"
  for s in fqdn user net; do
    seed check --verbose "$d/$s"
    clean "check $v $s" "$SB/out" "$SB/err"
    cp "$SB/out" "$d/$s.check"
    seed render "$d/$s" --root "$d/root-$s"
    clean "render $v $s" "$SB/out" "$SB/err" "$d/root-$s/plan.txt"
    seed make -o "$d/$s.iso" "$d/$s"
    clean "make $v $s" "$SB/out" "$SB/err"
  done
done
# The values show, escaped: a concealing sequence as \x1b[8m.
grep -qF 'short name "web\x1b[8m"' "$T/v34/fqdn.check" ||
  { echo "FAIL: the escaped fqdn is not shown" >&2; cat "$T/v34/fqdn.check" >&2; exit 1; }

# Labels of images: an ISO 9660 image without Joliet (its primary volume
# descriptor's 32-byte label is read) and a FAT image (its 11-byte label),
# each patched with raw bytes, and a seed directory named with them.
mkdir -p "$T/tree"
cp "$BW_SOURCE_DIR/examples/seed/user-data" "$T/tree/"
genisoimage -quiet -R -V cidata -o "$T/base.iso" "$T/tree"
mkfs.fat -n CIDATA -C "$T/base.img" 1024 > /dev/null
mcopy -i "$T/base.img" "$T/tree/user-data" ::/
labels=()
for b in $(seq 1 31) 127; do labels+=("$(printf 'a\\x%02x' "$b")"); done
labels+=('a\x00b' 'x\n0 errors, 0 warnings\x1b[8m' '\x9b31m' '\xc2\x9b31m' '\xe2\x80\xaeab' '\xff\xfe')
n=0
for l in "${labels[@]}"; do
  n=$((n + 1))
  cp "$T/base.iso" "$T/l.iso"
  { printf "$l"; printf '%32s' ''; } | head -c 32 |
    dd of="$T/l.iso" bs=1 seek=32808 conv=notrunc status=none
  seed check --verbose "$T/l.iso"
  clean "ISO label $l" "$SB/out" "$SB/err"
  eq "ISO label $l: status" "$rc" 0
  cp "$T/base.img" "$T/l.img"
  { printf "$l"; printf '%11s' ''; } | head -c 11 > "$T/label"
  LABEL=$T/label perl -0777 -pi -e \
    'BEGIN { local $/; open my $f, "<", $ENV{LABEL} or die; $l = <$f> } s/CIDATA     /$l/g' "$T/l.img"
  seed check --verbose "$T/l.img"
  clean "FAT label $l" "$SB/out" "$SB/err"
  name="$T/seed$(printf "$l" | tr -d '\0/')"
  mkdir -p "$name"
  cp "$T/tree/user-data" "$name/"
  printf 'hostname: x\n' >> "$name/user-data"
  seed check --verbose "$name"
  clean "seed named $l" "$SB/out" "$SB/err"
done
seed check --verbose "$T/l.iso"  # the last label: '\xff\xfe', as \xff\xfe
eq "an ISO label that is not UTF-8" "$out" "$T/l.iso: ISO 9660 image, label \"\\xff\\xfe\"
$T/l.iso: warning: volume label \"\\xff\\xfe\": a pass looks for the label cidata or CIDATA (or a CD drive, /dev/sr0 or /dev/sr1)
0 errors, 1 warning"

# ---- 2. FIFOs and device nodes hold nothing and flood nothing.
mkfifo "$T/fifo"
mknod "$T/zero" c 1 5
for s in fifo zero; do
  rc=0
  timeout 10 "$BOOTWRIGHT_SEED" check "$T/$s" > "$SB/out" 2>&1 || rc=$?
  eq "check a $s" "$rc|$(cat "$SB/out")" "1|$T/$s: error: neither a directory, an ISO 9660 image nor a FAT image
1 error, 0 warnings"
  rc=0
  timeout 10 "$BOOTWRIGHT_SEED" render "$T/$s" --root "$T/r-$s" > "$SB/out" 2>&1 || rc=$?
  eq "render a $s" "$rc|$(cat "$SB/out")" "1|bootwright-seed render: $T/$s: neither a directory, an ISO 9660 image nor a FAT image"
  rc=0
  timeout 10 "$BOOTWRIGHT_SEED" make -o "$T/$s.iso" --user-data "$T/$s" > "$SB/out" 2> "$SB/err" || rc=$?
  eq "make from a $s" "$rc|$(cat "$SB/out")|$(cat "$SB/err")" "1|$T/$s: error: reading user-data $T/$s: read $T/$s: not a regular file
1 error, 0 warnings|bootwright-seed make: not writing $T/$s.iso: the seed has findings to fix"
  mkdir -p "$T/r-$s/etc" "$T/r-$s/dev"
  if [ $s = fifo ]; then mkfifo "$T/r-$s/etc/hosts"; else mknod "$T/r-$s/dev/zero" c 1 5; ln -s ../dev/zero "$T/r-$s/etc/hosts"; fi
  rc=0
  timeout 10 "$BOOTWRIGHT_SEED" render "$BW_SOURCE_DIR/examples/seed" --root "$T/r-$s" > "$SB/out" 2>&1 || rc=$?
  eq "render with a $s for hosts" "$rc|$(cat "$SB/out")" "1|bootwright-seed render: a pass would stop: system backend: setting fqdn: read $T/r-$s/etc/hosts: not a regular file"
done

# ---- 3. Image names: '@@' (an offset to mtools) and 244 bytes.
D=$T/names
mkdir -p "$D"
cp "$T/base.img" "$D/x"
for kind in iso fat; do
  flag=; [ $kind = iso ] || flag=--fat
  seed make -o "$D/x@@512.img" $flag --user-data "$T/tree/user-data"
  eq "make $kind x@@512.img ($err)" "$rc" 0
  seed check --verbose "$D/x@@512.img"
  eq "check $kind x@@512.img ($err)" "$rc" 0
  cmp -s "$D/x" "$T/base.img" || sb_fail "make $kind x@@512.img wrote into x"
  long=$D/$(head -c 240 /dev/zero | tr '\0' n).img
  seed make -o "$long" $flag --user-data "$T/tree/user-data"
  eq "make $kind with a 244-byte name ($err)" "$rc" 0
  rm -f "$long" "$D/x@@512.img"
done
eq "what make left beside its images" "$(ls -A "$D")" "x"

# ---- 4. A stop signal during make: the scratch image and the copy of an
# image seed go, mcopy (waited for) stops too, and the signal ends the tool.
S=$T/signals
mkdir -p "$S/bin" "$S/out" "$S/tmp"
cat > "$S/bin/mcopy" <<STUB
#!/bin/bash
echo \$\$ > "$S/mcopy.pid"
exec sleep 60
STUB
chmod 755 "$S/bin/mcopy"
cp "$T/base.img" "$S/seed.img"
for sig in INT TERM HUP; do
  for from in files image; do
    rm -f "$S/mcopy.pid"
    if [ $from = files ]; then set -- --user-data "$T/tree/user-data"; else set -- "$S/seed.img"; fi
    PATH="$S/bin:$PATH" TMPDIR="$S/tmp" "$BOOTWRIGHT_SEED" make --fat -o "$S/out/seed.img" "$@" \
      > "$SB/out" 2> "$SB/err" &
    pid=$!
    for _ in $(seq 100); do [ -s "$S/mcopy.pid" ] && break; sleep 0.1; done
    [ -s "$S/mcopy.pid" ] || sb_fail "SIG$sig, $from: mcopy never started"
    kill -s "$sig" "$pid"
    rc=0
    wait "$pid" || rc=$?
    eq "SIG$sig, $from: status" "$rc" "$((128 + $(kill -l "$sig")))"
    name=$(kill -l "$sig")
    case $sig in INT) what=interrupt ;; TERM) what=terminated ;; HUP) what=hangup ;; esac
    eq "SIG$sig, $from: stderr" "$(cat "$SB/err")" "bootwright-seed make: stopped by signal: $what"
    eq "SIG$sig, $from: left beside the image" "$(ls -A "$S/out")" ""
    eq "SIG$sig, $from: left in TMPDIR" "$(ls -A "$S/tmp")" ""
    mcopy_pid=$(cat "$S/mcopy.pid")
    for _ in $(seq 50); do kill -0 "$mcopy_pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$mcopy_pid" 2>/dev/null; then sb_fail "SIG$sig, $from: mcopy ($name) still runs"; fi
  done
done

# ---- 5. The directory is synced after the rename that puts the image in
# place (seen through strace, where it runs).
if command -v strace > /dev/null && strace -f -o /dev/null true 2>/dev/null; then
  for kind in iso fat; do
    flag=; [ $kind = iso ] || flag=--fat
    # (LeakSanitizer, in a sanitizer build, cannot run under ptrace.)
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
      strace -f -y -e trace=fsync,rename,renameat,renameat2 -o "$T/trace" \
      "$BOOTWRIGHT_SEED" make -o "$D/synced.img" $flag --user-data "$T/tree/user-data" > /dev/null
    awk -v dir="<$D>" '
      /rename.*"synced.img"/ { renamed = 1; next }
      renamed && /fsync\(/ && index($0, dir ")") { synced = 1 }
      END { exit !synced }' "$T/trace" ||
      { echo "FAIL: $kind: no fsync of $D after the rename" >&2; cat "$T/trace" >&2; exit 1; }
  done
fi

# ---- 6. render never crosses a mount point inside its directory: a home
# bind-mounted from outside stops it, and stays as it was; a mount at sys is
# no interfaces.
mkdir -p "$T/host/alice/.ssh"
echo "the machine's key" > "$T/host/alice/.ssh/authorized_keys"
export T
sb_run '
set -u
R=$T/chroot
mkdir -p "$R/etc" "$R/home" "$R/sys"
echo "alice:x:1001:1001::/home/alice:/bin/sh" > "$R/etc/passwd"
mount --bind "$T/host" "$R/home"
rc=0
"$BOOTWRIGHT_SEED" render "$BW_SOURCE_DIR/examples/seed" --root "$R" > "$SB/out" 2> "$SB/err" || rc=$?
expect_eq "render over a bind-mounted home" "$rc|$(cat "$SB/out" "$SB/err")" "1|bootwright-seed render: stopped at a mount point inside $R, which render does not cross: user backend: user alice: stat $R/home/alice: Invalid cross-device link"
expect_eq "the mounted home" "$(cd "$T/host" && find . | sort)" ".
./alice
./alice/.ssh
./alice/.ssh/authorized_keys"
expect_file "$T/host/alice/.ssh/authorized_keys" "the machine'"'"'s key
"
umount "$R/home"
mount -t tmpfs tmpfs "$R/sys"
mkdir -p "$R/sys/class/net/ens3"
echo 52:54:00:12:34:56 > "$R/sys/class/net/ens3/address"
rc=0
"$BOOTWRIGHT_SEED" render "$BW_SOURCE_DIR/examples/seed" --root "$R" > "$SB/out" 2> "$SB/err" || rc=$?
expect_eq "render with a mount at sys ($(cat "$SB/err"))" "$rc" 0
grep -q "udevadm trigger" "$R/plan.txt" && { echo "FAIL: an interface behind a mount" >&2; exit 1; }
umount "$R/sys"
'
echo "seedhostile_test: ok"
