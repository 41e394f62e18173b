#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Hostile seeds and an ended pass: files on the drive that are not regular
# files or are too large fail at once; the mounted drive is out of other
# users' reach and mounted ro,nosuid,nodev,noexec; a pass ended by SIGTERM,
# SIGINT or SIGHUP, also while a program runs, still releases the drive; the
# largest seeds stay within the memory bound, for a pass and for
# bootwright-seed check.
set -euo pipefail
source "$(dirname "$0")/sandbox.sh"
: "${BOOTWRIGHT_SEED:?BOOTWRIGHT_SEED (path of the built bootwright-seed) is not set}"
export BOOTWRIGHT_SEED
sb_init
# Other users must be able to reach the temporary directory, so that only
# the pass's own 0700 directory stands in their way.
chmod 755 "$SB"
cat > "$SB/none.yaml" <<'YAML'
network: {backend: none}
system: {backend: none}
user: {backend: none}
YAML
# A user step that looks at the mounted drive as the user nobody, and one
# that sends the pass a signal and then runs on.
cat > "$SB/probe" <<'EOF2'
#!/bin/bash
mp=$(awk '$2 ~ /\/bootwright-[^/]*\/seed$/ {print $2}' /proc/self/mounts)
awk -v mp="$mp" '$2 == mp {print $4}' /proc/self/mounts > "$SB/log/options"
if setpriv --reuid=65534 --regid=65534 --clear-groups cat "$mp/user-data" >/dev/null 2>&1
then echo readable; else echo refused; fi > "$SB/log/nobody"
EOF2
cat > "$SB/kill-parent" <<'EOF2'
#!/bin/bash
kill -"$(cat "$SB/conf/signal")" "$PPID"
exec sleep 30
EOF2
# A mount(2) during which the pass is signalled: the drive is mounted, and
# the call returns.
mv "$SB/stubs/mount" "$SB/mount-stub"
cat > "$SB/stubs/mount" <<'EOF2'
#!/bin/bash
"$SB/mount-stub" "$@" || exit
[ -f "$SB/conf/mount-signal" ] || exit 0
kill -"$(cat "$SB/conf/mount-signal")" "$PPID"
EOF2
chmod 755 "$SB/probe" "$SB/kill-parent" "$SB/stubs/mount"
for s in probe kill-parent; do
  printf 'network: {backend: none}\nsystem: {backend: none}\nuser: {backend: custom, custom-backend: %s}\n' \
    "$SB/$s" > "$SB/$s.yaml"
done
printf '#cloud-config\nfqdn: a.b.c\npassword: $6$salt$hash\n' > "$SB/good"
cp "$SB/good" "$SB/seed/user-data"

sb_run '
set -u
state=/var/lib/bootwright/cloud-init-data.yaml
released() {
  expect_eq "$1: mount points left" "$(ls "$TMPDIR")" ""
  expect_eq "$1: still mounted" "$(grep -c bootwright- /proc/self/mounts || true)" 0
}
# The time is only a hang guard (a FIFO read would block for ever, a large
# file would be read whole): generous, so that a loaded machine does not
# fail it. That the reader stopped early shows in the messages.
timed_bw() {
  local start=$(date +%s%N)
  bw "$@"
  elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
}

# Files that are not regular files, or too large, fail at once.
hostile() {  # NAME FILE MAKE WANT
  rm -rf "$SB/seed"/*
  cp "$SB/good" "$SB/seed/user-data"
  rm -f "$SB/seed/$2"
  eval "$3"
  timed_bw -config "$SB/none.yaml"
  expect_eq "$1: status" "$rc" 1
  local want=${4//MP/$TMPDIR/bootwright-*/seed/$2}
  [[ "$err" == $want ]] || { echo "FAIL: $1: $err" >&2; exit 1; }
  (( elapsed < 20000 )) || { echo "FAIL: $1 took ${elapsed}ms" >&2; exit 1; }
  released "$1"
}
hostile "FIFO" user-data "mkfifo \"\$SB/seed/user-data\"" \
  "bootwright: loading cloud-init data: reading user-data MP: read MP: not a regular file"
hostile "link to /dev/zero" user-data "ln -s /dev/zero \"\$SB/seed/user-data\"" \
  "bootwright: loading cloud-init data: reading user-data MP: open MP: Too many levels of symbolic links"
hostile "60 MiB" user-data "truncate -s 60M \"\$SB/seed/user-data\"" \
  "bootwright: loading cloud-init data: parsing user-data: yaml: input of 62914560 bytes is larger than the limit of 4194304 bytes"
hostile "FIFO network-config" network-config "mkfifo \"\$SB/seed/network-config\"" \
  "bootwright: loading cloud-init data: reading network-config MP: read MP: not a regular file"
rm -rf "$SB/seed"/*
cp "$SB/good" "$SB/seed/user-data"

# While the drive is mounted, nobody else can read it, and it is mounted
# read-only, without set-user-id programs, devices or execution.
bw -config "$SB/probe.yaml" -state "$SB/probe-state"
expect_eq "probe pass ($err)" "$rc" 0
expect_eq "seed read by nobody" "$(cat "$SB/log/nobody")" refused
opts=$(cat "$SB/log/options")
for o in ro nosuid nodev noexec; do
  [[ ",$opts," == *",$o,"* ]] || { echo "FAIL: mount options $opts lack $o" >&2; exit 1; }
done
released "probe"

# A stop signal, while the user step or mount runs: the program is passed
# the signal, the pass ends at once with status 1, nothing is saved and the
# drive is released.
for where in user mount; do
  for sig in TERM INT HUP; do
    case $sig in TERM) name=terminated;; INT) name=interrupt;; HUP) name=hangup;; esac
    rm -f "$SB/conf/signal" "$SB/conf/mount-signal" "$state"
    if [ $where = user ]; then echo $sig > "$SB/conf/signal"; else echo $sig > "$SB/conf/mount-signal"; fi
    timed_bw -config "$SB/kill-parent.yaml"
    expect_eq "SIG$sig during $where: status" "$rc" 1
    expect_eq "SIG$sig during $where: message" "$err" "bootwright: stopped by signal: $name"
    (( elapsed < 10000 )) || { echo "FAIL: SIG$sig during $where took ${elapsed}ms" >&2; exit 1; }
    [ ! -e "$state" ] || { echo "FAIL: SIG$sig during $where: state saved" >&2; exit 1; }
    released "SIG$sig during $where"
  done
done
rm -f "$SB/conf/mount-signal"

# Memory: seeds within every limit are read, applied and recorded with a
# peak RSS of at most 64 MiB, also on the next pass, which reads the state
# they left; a 4 MiB flow list of one-letter items fails at once.
rss_pass() {  # NAME
  rm -f "$SB/rss"
  rc=0
  /usr/bin/time -f %M -o "$SB/rss" "$BOOTWRIGHT" -config "$SB/none.yaml" 2> "$SB/err" || rc=$?
  err=$(cat "$SB/err")
  expect_eq "$1: status ($err)" "$rc" 0
  local kib=$(cat "$SB/rss")
  # Under sanitizers (BW_SLOWDOWN above 1) the shadow memory and
  # quarantine of their runtime dwarf the memory of the pass: the bound holds
  # for the real binary only.
  if [ "${BW_SLOWDOWN:-1}" = 1 ]; then
    (( kib <= 65536 )) || { echo "FAIL: $1: peak RSS ${kib} KiB" >&2; exit 1; }
  fi
  released "$1"
}
# bootwright-seed check on the same seed: linear in its input, so within the
# same 64 MiB and well under a second (the guard is generous for a loaded
# machine; a check in the square of its input took minutes).
rss_check() {  # NAME
  local start=$(date +%s%N) kib ms
  rm -f "$SB/rss"
  rc=0
  /usr/bin/time -f %M -o "$SB/rss" "$BOOTWRIGHT_SEED" check "$SB/seed" > "$SB/out" 2> "$SB/err" || rc=$?
  ms=$(( ($(date +%s%N) - start) / 1000000 ))
  (( rc <= 1 )) || { echo "FAIL: check $1: status $rc: $(head -c 300 "$SB/err")" >&2; exit 1; }
  # time(1) puts a line of its own before the figure when the status is 1.
  kib=$(tail -n 1 "$SB/rss")
  (( ms < 5000 * ${BW_SLOWDOWN:-1} )) || { echo "FAIL: check $1 took ${ms}ms" >&2; exit 1; }
  if [ "${BW_SLOWDOWN:-1}" = 1 ]; then
    (( kib <= 65536 )) || { echo "FAIL: check $1: peak RSS ${kib} KiB" >&2; exit 1; }
  fi
}
rm -rf "$SB/seed"/*
{ printf "#cloud-config\nssh_authorized_keys: ["
  yes "ssh-ed25519 $(printf "A%.0s" {1..236})," | head -n 16380 | tr -d "\n"
  printf "x]\n"; } > "$SB/seed/user-data"
sub="{type: $(printf "s%.0s" {1..560}), address: $(printf "a%.0s" {1..560}), netmask: $(printf "m%.0s" {1..560}), gateway: $(printf "g%.0s" {1..560})}"
{ printf "{version: 1, config: [{type: physical, subnets: ["
  yes "$sub," | head -n 1810 | tr -d "\n"
  printf "{}]}]}\n"; } > "$SB/seed/network-config"
rm -f "$state"
rss_pass "many long keys and subnets"
rss_check "many long keys and subnets"
rss_pass "many long keys and subnets, second pass"
# A scalar written once and aliased twice, of tabs (written "\t" in the
# state): the largest records the byte limit allows.
tabs="a$(head -c 1398000 /dev/zero | tr "\0" "\t")b"
printf "#cloud-config\nfqdn: &k %s\nssh_authorized_keys: [*k, *k]\n" "$tabs" > "$SB/seed/user-data"
printf "{version: 1, config: [{type: &k %s, name: *k, mac_address: *k}]}\n" "$tabs" > "$SB/seed/network-config"
rm -f "$state"
rss_pass "aliased tabs"
rss_check "aliased tabs"
rss_pass "aliased tabs, second pass"
# As many nodes as a document may hold, each scalar just too long to be
# kept inside its string.
{ printf "#cloud-config\nssh_authorized_keys: ["
  yes "kkkkkkkkkkkkkkkk," | head -n 81900 | tr -d "\n"
  printf "x]\n"; } > "$SB/seed/user-data"
{ printf "{version: 1, config: [{type: physical, subnets: ["
  yes "{type: ssssssssssssssss, address: aaaaaaaaaaaaaaaa}," | head -n 16380 | tr -d "\n"
  printf "{}]}]}\n"; } > "$SB/seed/network-config"
rm -f "$state"
rss_pass "many small nodes"
rss_check "many small nodes"
rss_pass "many small nodes, second pass"
{ printf "#cloud-config\nssh_authorized_keys: ["; yes "a," | head -n 2000000 | tr -d "\n"; printf "a]\n"; } > "$SB/seed/user-data"
rm "$SB/seed/network-config"
rss_check "flow list"
timed_bw -config "$SB/none.yaml"
expect_eq "flow list" "$err" "bootwright: loading cloud-init data: parsing user-data: yaml: line 2: document has more than 81920 nodes"
(( elapsed < 20000 )) || { echo "FAIL: flow list took ${elapsed}ms" >&2; exit 1; }
released "flow list"
# Shapes that only check reads at length: one key of 4 MB, which a
# misspelling is looked for in; every physical entry with a MAC address of
# its own, each compared with the ones before.
{ printf "#cloud-config\n? "; head -c 4000000 /dev/zero | tr "\0" k; printf "\n: 1\n"; } > "$SB/seed/user-data"
rss_check "one key of 4 MB"
printf "#cloud-config\n" > "$SB/seed/user-data"
{ printf "{version: 1, config: ["
  seq -f "{type: physical, mac_address: \"52:54:00:%06g\"}," 1 16000 | tr -d "\n"
  printf "{}]}\n"; } > "$SB/seed/network-config"
rss_check "16000 MAC addresses"
echo "seed_test: ok"
'
