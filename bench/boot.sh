#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# What bootwright costs a boot: the VM test's guest (tests/vm/image.sh),
# booted with bootwright's units enabled and with both of them masked
# (systemd.mask= on the kernel command line: the same disk, nothing else
# changed), interleaved, for three kinds of boot:
#
#   later boot, seed    the machine configured by a first boot, booted again
#                       with the same seed: nothing to apply;
#   no seed drive       the same machine without any optical drive or seed;
#   first boot          a disk never booted, with the seed.
#
# The seed asks for no package upgrade, so no boot has one due. Every boot
# starts from the same disk (qemu -snapshot: what a boot writes is thrown
# away). Round r boots every kind, enabled first in odd rounds and masked
# first in even ones, so that a machine that gets busier or quieter weighs
# on both alike.
#
#   bash bench/boot.sh [-i] [-n ROUNDS] [-r RELEASE] [DEB]
#
# ROUNDS defaults to 3; RELEASE, the guest's Debian release, to 12 (or 13);
# DEB to the package scripts/package.sh builds. -i runs the guest on a clock
# that counts its instructions (QEMU's -icount shift=0,sleep=on: one
# nanosecond per instruction, and real time while every CPU is idle), with
# one emulation thread for both CPUs: the guest's figures then depend much
# less on how busy the host is, and a boot takes about twice as long. Only
# with Debian 13: Debian 12's kernel stops while it brings up the second CPU
# on that clock (QEMU 7.2), with any shift and either sleep. As
# root (the image is built as the VM test builds it). Prints, for each kind
# of boot, the median and the range (min-max) over the rounds, in seconds
# from the start of user space as systemd-analyze gives them, of:
# multi-user.target reached; network-online.target reached (when it was part
# of the boot); systemd-networkd started; the interface addressed (the
# test network's address first seen on it; the masked disk keeps the files
# of its first boot, so it configures the interface too); the boot finished (no job left:
# what "systemctl is-system-running --wait" waits for); and the boot stage's
# own time: its wait before the pass (from the unit's start to
# bootwright's), the pass, and the pass up to the unit's readiness (what the
# units ordered after it wait for; the drive's release follows). Then the
# budget, side by side in the run: with bootwright, a later boot reaches
# multi-user.target and starts systemd-networkd at most 1.0 s after the
# masked boot, a boot without a seed drive reaches multi-user.target at most
# 0.3 s after, and a first boot with no upgrade due does not pull in
# network-online.target; on the instruction clock (-i), besides, a later
# boot reaches multi-user.target and starts systemd-networkd at most 0.4 s
# after the masked boot, a boot without a seed drive at most 0.15 s after,
# and a first boot with no upgrade due reaches multi-user.target at most
# 2.5 s after (printed without -i, not judged); the exit status is 1 when
# one is over. A boot that
# never reached user space (an emulated 6.12 kernel with two CPUs stops
# early once in about twenty boots) is booted once more. Beside
# each budget line, not judged, the same difference round by round (median
# and range), which shows how far the machine drifted between boots. A boot
# takes half a minute to a minute and a half under emulation.
#
# Environment: BOOTWRIGHT_VM_CACHE (the root file system cache),
# BOOTWRIGHT_BENCH_WORK (work directory, default a new one under /var/tmp,
# removed afterwards unless BOOTWRIGHT_BENCH_KEEP=1).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/.." && pwd)
. "$src/tests/vm/image.sh"

rounds=3
while getopts in:r: opt; do
  case $opt in
  i) export VM_ICOUNT=shift=0,sleep=on ;;
  n) rounds=$OPTARG ;;
  r) vm_release=$(vm_release_of "$OPTARG") || { echo "boot.sh: -r wants 12 or 13" >&2; exit 2; } ;;
  *) echo "usage: bash bench/boot.sh [-i] [-n ROUNDS] [-r RELEASE] [DEB]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || { echo "boot.sh: -n wants a positive number" >&2; exit 2; }
[ -z "${VM_ICOUNT:-}" ] || [ "$vm_release" != 12 ] ||
  { echo "boot.sh: -i needs -r 13: Debian 12's kernel stops at its second CPU under -icount" >&2; exit 2; }

vm_deps
deb=${1:-}
if [ -z "$deb" ]; then
  deb=$(bash "$src/scripts/package.sh")
fi
deb=$(readlink -f "$deb")

work=${BOOTWRIGHT_BENCH_WORK:-}
if [ -z "$work" ]; then
  work=$(mktemp -d /var/tmp/bootwright-bench.XXXXXX)
  [ "${BOOTWRIGHT_BENCH_KEEP:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"
echo "boot.sh: Debian $vm_release, package $deb, work directory $work${VM_ICOUNT:+, -icount $VM_ICOUNT}" >&2

vm_image "$deb" "$work"
vm_seed_upgrade=false
vm_seed_dir "$work/seed" alice \
  '$6$bwvmsaltone$QQSu1BpwbI12AQRfUx2rp7VR/Vx26PVctPz5W5BzBnxrKFzzV73La.rPXlNhiJ7SWytI0T.VEFrYItEUK49io1' \
  192.0.2.1 'ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHbwvmKeyOneAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA alice@one'
vm_iso "$work/seed" "$work/seed.iso"

# boot NAME DISK MASKED SNAPSHOT [QEMU-ARGS...]: one boot; its figures,
# "NAME METRIC MILLISECONDS" lines, are appended to $work/figures.
# Every boot has the same hardware: no default devices (no empty optical
# drive), a standard VGA card, the disk, the NIC, and what QEMU-ARGS add.
# The masked boot also leaves out the module that the package loads at boot
# (modprobe.blacklist= holds for systemd-modules-load's list too), so that it
# is the machine without bootwright.
mask="systemd.mask=bootwright-boot.service systemd.mask=bootwright-final.service modprobe.blacklist=isofs"
boot() {
  local name=$1 disk=$2 masked=$3 snapshot=$4 t0 try
  shift 4
  for try in 1 2; do
    t0=$(date +%s)
    VM_APPEND="bwvm.report=times${masked:+ $mask}" \
      vm_qemu 600 "$work/$name.console" "file=$disk,format=raw,if=virtio" \
      -nodefaults -vga std ${snapshot:+-snapshot} "$@" >"$work/$name.qemu" 2>&1 ||
      echo "boot.sh: $name: qemu ended with status $?" >&2
    tr -d '\r' <"$work/$name.console" >"$work/$name.log"
    # Only a boot that wrote nothing (-snapshot) is safe to repeat. Debian
    # 13's console puts terminal resets before the report's first line.
    [ "$try" = 1 ] && [ -n "$snapshot" ] && ! grep -q 'BWVM begin$' "$work/$name.log" || break
    echo "boot.sh: $name: never reached user space; booted once more" >&2
  done
  grep -qx 'BWVM end' "$work/$name.log" || {
    tail -n 30 "$work/$name.log" >&2
    echo "boot.sh: $name: the guest did not report" >&2
    exit 1
  }
  echo "boot.sh: $name: $(($(date +%s) - t0)) s" >&2
  # The "BWVM time" lines: the manager's, then one per unit (NAME=VALUE,
  # microseconds of CLOCK_MONOTONIC, 0 for never).
  awk -v name="$name" '
    /^BWVM time manager / { for (i = 4; i <= NF; i++) { split($i, kv, "="); m[kv[1]] = kv[2] } }
    /^BWVM addr-time / { addr = $3 * 1000000 }
    /^BWVM time / && $3 != "manager" {
      id = ""
      for (i = 3; i <= NF; i++) { split($i, kv, "="); if (kv[1] == "Id") id = kv[2] }
      for (i = 3; i <= NF; i++) { split($i, kv, "="); u[id, kv[1]] = kv[2] }
    }
    function at(unit, prop) { return u[unit, prop] + 0 }
    function since(unit, prop) {  # ms after user space started, or -1
      return at(unit, prop) > 0 ? (at(unit, prop) - m["UserspaceTimestampMonotonic"]) / 1000 : -1
    }
    function out(metric, v) { if (v >= 0) printf "%s %s %.0f\n", name, metric, v }
    END {
      out("multi-user", since("multi-user.target", "ActiveEnterTimestampMonotonic"))
      out("network-online", since("network-online.target", "ActiveEnterTimestampMonotonic"))
      out("networkd", since("systemd-networkd.service", "ActiveEnterTimestampMonotonic"))
      if (addr > 0) out("addr", (addr - m["UserspaceTimestampMonotonic"]) / 1000)
      out("finished", (m["FinishTimestampMonotonic"] - m["UserspaceTimestampMonotonic"]) / 1000)
      b = "bootwright-boot.service"
      if (at(b, "ExecMainStartTimestampMonotonic") > 0) {
        out("wait", (at(b, "ExecMainStartTimestampMonotonic") - at(b, "InactiveExitTimestampMonotonic")) / 1000)
        out("pass", (at(b, "ExecMainExitTimestampMonotonic") - at(b, "ExecMainStartTimestampMonotonic")) / 1000)
        out("ready", (at(b, "ActiveEnterTimestampMonotonic") - at(b, "ExecMainStartTimestampMonotonic")) / 1000)
      }
      out("final", at("bootwright-final.service", "InactiveExitTimestampMonotonic") > 0 ? 1 : 0)
    }' "$work/$name.log" >>"$work/figures"
}

: >"$work/figures"
# The later boots' disk: the image after bootwright's first boot with the
# seed (the machine configured, systemd-networkd enabled).
cp --sparse=always "$work/disk.img" "$work/later.img"
echo "boot.sh: preparing: the first boot of the later boots' disk" >&2
boot prepare "$work/later.img" "" "" -cdrom "$work/seed.iso"

for ((r = 1; r <= rounds; r++)); do
  order="enabled masked"
  [ $((r % 2)) = 1 ] || order="masked enabled"
  for kind in later nodrive first; do
    for v in $order; do
      m=""
      [ "$v" = enabled ] || m=1
      case $kind in
      later) boot "$kind-$v-$r" "$work/later.img" "$m" 1 -cdrom "$work/seed.iso" ;;
      nodrive) boot "$kind-$v-$r" "$work/later.img" "$m" 1 ;;
      first) boot "$kind-$v-$r" "$work/disk.img" "$m" 1 -cdrom "$work/seed.iso" ;;
      esac
    done
  done
done

# The table: median [min-max] in seconds, and the difference of the medians.
stat() { # KIND VARIANT METRIC: "median min max" in ms, or nothing
  awk -v p="^$1-$2-[0-9]+\$" -v metric="$3" '$1 ~ p && $2 == metric { print $3 }' \
    "$work/figures" | sort -n |
    awk '{ v[NR] = $1 } END { if (NR) print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2), v[1], v[NR] }'
}
cell() { # "median min max" -> "m.mm [a.aa-b.bb]"
  [ -n "$1" ] || { printf '%-20s' '-'; return; }
  awk -v s="$1" 'BEGIN { split(s, a, " "); printf "%-20s", sprintf("%.2f [%.2f-%.2f]", a[1] / 1000, a[2] / 1000, a[3] / 1000) }'
}
printf '\nbootwright boot cost: %s, %d rounds%s (seconds from the start of user space; median [min-max])\n' \
  "$(basename "$deb")" "$rounds" "${VM_ICOUNT:+, guest clock -icount $VM_ICOUNT}"
for kind in later nodrive first; do
  case $kind in
  later) title="later boot, same seed" ;;
  nodrive) title="no seed drive" ;;
  first) title="first boot, seed" ;;
  esac
  printf '\n%-34s %-20s %-20s %s\n' "$title" "with bootwright" "masked" "difference"
  for metric in multi-user network-online networkd addr finished wait pass ready final; do
    case $metric in
    multi-user) label="multi-user.target reached" ;;
    network-online) label="network-online.target reached" ;;
    networkd) label="systemd-networkd started" ;;
    addr) label="interface addressed" ;;
    finished) label="boot finished" ;;
    wait) label="boot stage: wait for devices" ;;
    pass) label="boot stage: pass" ;;
    ready) label="boot stage: pass to ready" ;;
    final) label="final stage ran (boots)" ;;
    esac
    e=$(stat "$kind" enabled "$metric")
    k=$(stat "$kind" masked "$metric")
    if [ "$metric" = final ]; then
      ran=$(awk -v p="^$kind-enabled-" '$1 ~ p && $2 == "final" { n += $3 } END { print n + 0 }' "$work/figures")
      printf '  %-32s %-20s\n' "$label" "$ran of $rounds"
      continue
    fi
    [ -n "$e$k" ] || continue
    d=""
    if [ -n "$e" ] && [ -n "$k" ]; then
      d=$(awk -v a="${e%% *}" -v b="${k%% *}" 'BEGIN { printf "%+.2f", (a - b) / 1000 }')
    fi
    printf '  %-32s %s %s %s\n' "$label" "$(cell "$e")" "$(cell "$k")" "$d"
  done
done

# The budget, side by side in this run: the difference of the medians, and
# on a first boot with no upgrade due no wait for the network.
diff_of() { # KIND METRIC: the difference of the medians in seconds, or nothing
  local e k
  e=$(stat "$1" enabled "$2")
  k=$(stat "$1" masked "$2")
  [ -n "$e" ] && [ -n "$k" ] || return 0
  awk -v a="${e%% *}" -v b="${k%% *}" 'BEGIN { printf "%.2f", (a - b) / 1000 }'
}
# The same difference taken round by round (each round boots both, one
# after the other), as "median [min..max]": how much of the difference of
# the medians is the machine's own drift from boot to boot. Shown, not
# judged: the budget is the difference of the medians.
paired() { # KIND METRIC
  awk -v kind="$1" -v metric="$2" '
    $2 == metric { split($1, n, "-"); if (n[1] == kind) v[n[2], n[3]] = $3 }
    END { for (k in v) { split(k, i, SUBSEP)
            if (i[1] == "enabled" && (("masked", i[2]) in v)) print v[k] - v["masked", i[2]] } }' \
    "$work/figures" | sort -n |
    awk '{ v[NR] = $1 } END { if (NR) printf "%+.2f [%+.2f..%+.2f]", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) / 1000, v[1] / 1000, v[NR] / 1000 }'
}
over=0
budget() { # LABEL VALUE LIMIT ROUND-BY-ROUND
  local verdict
  verdict=$(awk -v v="$2" -v l="$3" 'BEGIN { print (v != "" && v <= l) ? "ok" : "OVER" }')
  [ "$verdict" = ok ] || over=1
  printf '  %-58s %8s  %-4s  %s\n' "$1 (at most ${3} s)" "${2:--}" "$verdict" "$4"
}
printf '\nbudget (the difference of the medians, with bootwright less masked; then, not judged,\nthe difference round by round: median [min..max]):\n'
budget "later boot: multi-user.target reached" "$(diff_of later multi-user)" 1.0 "$(paired later multi-user)"
budget "later boot: systemd-networkd started" "$(diff_of later networkd)" 1.0 "$(paired later networkd)"
budget "no seed drive: multi-user.target reached" "$(diff_of nodrive multi-user)" 0.3 "$(paired nodrive multi-user)"
# The tighter budget of the instruction clock (-i), where the host's load
# moves the figures much less; judged only on that clock.
tight() { # LABEL VALUE LIMIT ROUND-BY-ROUND
  if [ -n "${VM_ICOUNT:-}" ]; then budget "-i: $1" "$2" "$3" "$4"
  else printf '  %-58s %8s  %-4s  %s\n' "-i: $1 (at most ${3} s)" "${2:--}" "(-i)" "$4"
  fi
}
tight "later boot: multi-user.target reached" "$(diff_of later multi-user)" 0.4 "$(paired later multi-user)"
tight "later boot: systemd-networkd started" "$(diff_of later networkd)" 0.4 "$(paired later networkd)"
tight "no seed drive: multi-user.target" "$(diff_of nodrive multi-user)" 0.15 "$(paired nodrive multi-user)"
tight "first boot: multi-user.target reached" "$(diff_of first multi-user)" 2.5 "$(paired first multi-user)"
reached() { # VARIANT: first boots of VARIANT that reached network-online.target
  awk -v p="^first-$1-" '$1 ~ p && $2 == "network-online" { n++ } END { print n + 0 }' "$work/figures"
}
e=$(reached enabled)
k=$(reached masked)
verdict=ok
[ "$e" -le "$k" ] || { verdict=OVER; over=1; }
printf '  %-58s %8s  %s
' "first boot, no upgrade due: reached network-online.target" \
  "$e of $rounds (masked: $k)" "$verdict"
exit "$over"
