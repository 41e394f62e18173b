#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The whole-pass benchmark: the real binary, built with Debian's build flags
# and stripped as the package ships it, runs real passes in the test sandbox
# (tests/system/sandbox.sh: nothing on the machine changes) with stub
# programs compiled to exit at once (bench/pass/stub.cc), on a machine with
# the interfaces each seed names (ifb devices in a network namespace of the
# seed's own, whose sysfs the pass reads). Every case runs
# round-robin with the others and with /bin/true, the floor, so that a
# shared machine's noise weighs on all alike.
#
#   bash bench/pass.sh [-n RUNS] [-b BASELINE_BINARY]
#
# -b adds the same cases for another bootwright binary (an older build, say),
# side by side in the same run. Needs root (the sandbox's namespaces).
#
# Reports per case the median and the 10th to 90th percentile of wall time
# and CPU time (the pass's waited-for programs included), the median peak
# RSS, the programs the pass ran, bootwright's own share (the total less the
# programs' own runs, each measured alone) and ratios to /bin/true; then the
# limits on peak memory and growth, the binary's size and the libraries it
# loads. The ratios are regression figures, not limits: what users wait for
# is the boot, measured by bench/boot.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
runs=40
baseline=
while getopts n:b: opt; do
  case $opt in
    n) runs=$OPTARG ;;
    b) baseline=$(readlink -f "$OPTARG") ;;
    *) echo "usage: bash bench/pass.sh [-n RUNS] [-b BASELINE_BINARY]" >&2; exit 2 ;;
  esac
done

source bench/build.sh
bench_build bootwright bootwright_measure bootwright_stub

export BOOTWRIGHT=$src/$build/cmd/bootwright/bootwright
source tests/system/sandbox.sh
sb_init
# The package's binary is stripped.
strip -o "$SB/bootwright" "$BOOTWRIGHT"
BOOTWRIGHT=$SB/bootwright
cp "$build/bench/bootwright_measure" "$SB/measure"
for p in mount umount systemctl networkctl udevadm hostname useradd chpasswd apt-get; do
  cp "$build/bench/bootwright_stub" "$SB/stubs/$p"
done
[ -z "$baseline" ] || strip -o "$SB/baseline" "$baseline"
export BASELINE=${baseline:+$SB/baseline} RUNS=$runs SRC=$src

# Seeds: the sample, and the sample's user-data with 256 and with 4096
# interfaces.
mkdir -p "$SB/seeds" "$SB/mnt" "$SB/state"
cp -r examples/seed "$SB/seeds/sample"
for n in 256 4096; do
  mkdir "$SB/seeds/if$n"
  cp examples/seed/user-data "$SB/seeds/if$n/"
  awk -v n="$n" 'BEGIN {
    print "version: 1\nconfig:"
    for (i = 0; i < n; i++) {
      a = int(i / 65536) % 256; b = int(i / 256) % 256; c = i % 256
      printf "  - type: physical\n    name: eth%d\n", i
      printf "    mac_address: \"52:54:00:%02x:%02x:%02x\"\n", a, b, c
      printf "    subnets:\n      - type: static\n"
      printf "        address: 10.%d.%d.%d\n        netmask: 255.0.0.0\n", a, b, c
      printf "        gateway: 10.0.0.1\n"
    }
    print "  - type: nameserver\n    address: [192.0.2.53]\n    search: [example.internal]"
  }' > "$SB/seeds/if$n/network-config"
done

sb_run '
set -euo pipefail
export SB_SEED_BIND=$SB/current-seed
# The sample seed'"'"'s account exists already (the stub useradd creates
# nothing); its home directory is on the sandbox'"'"'s tmpfs.
echo "alice:x:1500:1500::/home/alice:/bin/sh" >> /etc/passwd
echo "alice:x:1500:" >> /etc/group
mkdir -p /home/alice && chown 1500:1500 /home/alice
config=$SRC/dist/bootwright.yaml
# The machine each seed stands for: the interfaces it names, down and
# under other names, as a first boot finds them (v0 with the sample'"'"'s
# address; v1 to vN with the addresses of the seeds of N interfaces), in a
# network namespace of its own that a sleeping process keeps. before.sh
# puts the sysfs of the case'"'"'s machine at /sys, where a pass reads the
# interfaces. (/usr/bin/mount: the mount on PATH is the stub.)
cat > "$SB/machine.sh" <<"SH"
name=$1 n=$2
mkdir -p "$SB/sys/$name"
awk -v n="$n" "BEGIN {
  if (n == 0) print \"link add v0 address 52:54:00:12:34:56 type ifb\"
  for (i = 0; i < n; i++)
    printf \"link add v%d address 52:54:00:%02x:%02x:%02x type ifb\\n\",
      i + 1, int(i / 65536) % 256, int(i / 256) % 256, i % 256
}" > "$SB/sys/$name.batch"
unshare --net sh -c "ip -batch \"\$1\" && /usr/bin/mount -t sysfs -o ro sysfs \"\$2\" && exec sleep infinity" \
  _ "$SB/sys/$name.batch" "$SB/sys/$name" &
echo $! >> "$SB/sys/keepers"
for _ in $(seq 600); do
  mountpoint -q "$SB/sys/$name" && exit 0
  kill -0 $! 2>/dev/null || break
  sleep 0.1
done
echo "pass.sh: no interfaces for $name" >&2
exit 1
SH
trap '"'"'kill $(cat "$SB/sys/keepers") 2>/dev/null || true'"'"' EXIT
bash "$SB/machine.sh" sample 0
bash "$SB/machine.sh" if256 256
bash "$SB/machine.sh" if4096 4096

# Before each run (untimed): present the case'"'"'s seed, and start a first
# pass from no state.
cat > "$SB/before.sh" <<"SH"
case $MEASURE_LABEL in
  stub|mount|umount|true) exit 0 ;;
esac
label=${MEASURE_LABEL#*:}
case $label in
  nodrive) seed= ;;
  *256) seed=if256 ;;
  *4096) seed=if4096 ;;
  *) seed=sample ;;
esac
# The case'"'"'s machine at /sys, with the seed drive its only block device
# (none without a drive); its mount is a bind mount of the seed'"'"'s
# directory (SB_SEED_BIND, tests/system/mount_shim.c).
/usr/bin/umount -R /sys 2>/dev/null || true
/usr/bin/mount --bind "$SB/sys/${seed:-sample}" /sys
/usr/bin/mount -t tmpfs -o mode=0755 tmpfs /sys/class/block
[ -n "$seed" ] || exit 0
ln -sfn "$SB/seeds/$seed" "$SB/current-seed"
mkdir /sys/class/block/bwseed
echo 7:99 > /sys/class/block/bwseed/dev
echo 2048 > /sys/class/block/bwseed/size
case $label in
  first*) rm -f "$SB/state/${MEASURE_LABEL/:/.}.yaml" ;;
esac
SH

cases="nodrive first unchanged first256 unchanged256 first4096 unchanged4096"
binaries="new"
[ -z "$BASELINE" ] || binaries="new old"
bin() { if [ "$1" = old ]; then echo "$BASELINE"; else echo "$BOOTWRIGHT"; fi; }

# The command of each case; the state file is the case'"'"'s own.
args=(-- true /bin/true)
for b in $binaries; do
  for c in $cases; do
    args+=(-- "$b:$c" "$(bin $b)" -config "$config")
    [ "$c" = nodrive ] || args+=(-stage boot -state "$SB/state/$b.$c.yaml")
  done
done
# The programs alone: a stub that exits at once, and mount and umount of
# the seed.
args+=(-- stub "$SB/stubs/systemctl"
       -- mount "$SB/stubs/mount" -o ro -t iso9660 "$SB/seeds/sample" "$SB/mnt"
       -- umount "$SB/stubs/umount" "$SB/mnt")

# One counted pass of each case, which also leaves the state an unchanged
# pass starts from: the programs each case runs, by name.
for b in $binaries; do
  for c in $cases; do
    MEASURE_LABEL=$b:$c bash "$SB/before.sh"
    log=$SB/programs.$b.$c
    : > "$log"
    STUB_LOG=$log "$(bin $b)" -config "$config" -stage boot -state "$SB/state/$b.$c.yaml" 2>/dev/null ||
      [ "$c" = nodrive ] || { echo "pass.sh: case $b:$c fails" >&2; exit 1; }
    # An unchanged pass: the state of a first one.
    case $c in unchanged*)
      : > "$log"
      MEASURE_LABEL=$b:$c bash "$SB/before.sh"
      STUB_LOG=$log "$(bin $b)" -config "$config" -stage boot -state "$SB/state/$b.$c.yaml" ;;
    esac
  done
done

"$SB/measure" -n "$RUNS" -w 3 -b "bash $SB/before.sh" "${args[@]}" > "$SB/results"
'

# ---- Report ------------------------------------------------------------

bytes() { stat -c %s "$1"; }
awk -v runs="$runs" -v sb="$SB" '
function prog_cost(name, field) {
  if (name == "mount" || name == "umount") return r[name, field]
  return r["stub", field]
}
FILENAME == ARGV[1] {
  label = $1
  r[label, "wall"] = $3; r[label, "wall10"] = $4; r[label, "wall90"] = $5
  r[label, "cpu"] = $7;  r[label, "cpu10"] = $8;  r[label, "cpu90"] = $9
  r[label, "rss"] = $11; r[label, "faults"] = $15
  order[++n] = label
  next
}
{
  # programs.BIN.CASE: one program name per line
  split(FILENAME, parts, "/"); f = parts[length(parts)]
  sub(/^programs\./, "", f); sub(/\./, ":", f)
  count[f]++; names[f, $1]++
}
END {
  printf "%d runs of each, round-robin; medians, [10th-90th percentile]; times in ms\n\n", runs
  printf "%-18s %24s %24s %8s %6s %6s %9s %9s %7s %7s\n", "case", "wall", "cpu", "rss KiB", "faults", "progs", "own wall", "own cpu", "x true", "x true"
  printf "%-18s %24s %24s %8s %6s %6s %9s %9s %7s %7s\n", "", "", "", "", "", "", "", "", "(wall)", "(cpu)"
  tw = r["true", "wall"]; tc = r["true", "cpu"]
  for (i = 1; i <= n; i++) {
    l = order[i]
    pw = 0; pc = 0
    for (k in names) {
      split(k, kk, SUBSEP)
      if (kk[1] == l) { pw += names[k] * prog_cost(kk[2], "wall"); pc += names[k] * prog_cost(kk[2], "cpu") }
    }
    ow = r[l, "wall"] - pw; oc = r[l, "cpu"] - pc
    own_w[l] = ow; own_c[l] = oc
    printf "%-18s %7.2f [%6.2f-%7.2f] %7.2f [%6.2f-%7.2f] %8d %6d %6d %9.2f %9.2f %7.2f %7.2f\n", l,
      r[l, "wall"] / 1000, r[l, "wall10"] / 1000, r[l, "wall90"] / 1000,
      r[l, "cpu"] / 1000, r[l, "cpu10"] / 1000, r[l, "cpu90"] / 1000,
      r[l, "rss"], r[l, "faults"], count[l] + 0, ow / 1000, oc / 1000, ow / tw, oc / tc
  }
  printf "\nPrograms per pass (the stub stands in for each; mount and umount do their work):\n"
  for (i = 1; i <= n; i++) {
    l = order[i]; line = ""
    for (k in names) { split(k, kk, SUBSEP); if (kk[1] == l) line = line " " kk[2] "x" names[k] }
    if (line != "") printf "  %-18s%s\n", l, line
  }
  # What users wait for is the boot (bench/boot.sh). The ratios to
  # /bin/true measure the exec and the loader as much as the pass: they are
  # kept to compare runs, not as limits.
  printf "\nRatios to /bin/true (new binary; to compare runs, not a limit):\n"
  show("no-drive pass (wall)", r["new:nodrive", "wall"] / tw)
  show("no-drive pass (cpu)", r["new:nodrive", "cpu"] / tc)
  show("own share, unchanged pass (wall)", own_w["new:unchanged"] / tw)
  show("own share, unchanged pass (cpu)", own_c["new:unchanged"] / tc)
  printf "\nLimits (new binary):\n"
  check("peak RSS, sample seed <= 4096 KiB (first pass)", r["new:first", "rss"], 4096)
  check("peak RSS, sample seed <= 4096 KiB (unchanged pass)", r["new:unchanged", "rss"], 4096)
  check("own share, unchanged 4096 <= 20x 256 (wall)", own_w["new:unchanged4096"] / own_w["new:unchanged256"], 20)
  check("own share, unchanged 4096 <= 20x 256 (cpu)", own_c["new:unchanged4096"] / own_c["new:unchanged256"], 20)
  check("peak RSS, unchanged 4096 <= 20x 256", r["new:unchanged4096", "rss"] / r["new:unchanged256", "rss"], 20)
  exit failed
}
function show(what, value) {
  printf "  %-52s %9.2f\n", what, value
}
function check(what, value, limit) {
  ok = value <= limit
  if (!ok) failed = 1
  printf "  %-52s %9.2f  %s\n", what, value, ok ? "ok" : "OVER"
}
' "$SB/results" "$SB"/programs.* || status=$?

echo
for b in "$BOOTWRIGHT" ${baseline:+"$SB/baseline"}; do
  name=new; [ "$b" = "$BOOTWRIGHT" ] || name=old
  echo "Binary ($name): $(bytes "$b") bytes stripped; $(size "$b" | awk 'NR == 2 { print "text " $1 ", data " $2 ", bss " $3 }')"
  echo "  loads: $(ldd "$b" | awk '{ print $1 }' | grep -v '^linux-vdso' | tr '\n' ' ')"
done
exit "${status:-0}"
