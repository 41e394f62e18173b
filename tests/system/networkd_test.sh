#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The systemd network kind against the real systemd-networkd. A pass on the
# sample seed writes the unit files and edits resolved.conf; then the
# machine's own systemd-networkd, started in the sandbox's network namespace
# on a veth pair that carries the seed's MAC address, must configure the
# address and the default route that the files ask for. systemctl and
# networkctl are recording stubs for the pass; failures of the pass itself
# are checked at the end.
set -euo pipefail
source "$(dirname "$0")/sandbox.sh"
: "${BW_SOURCE_DIR:?BW_SOURCE_DIR (the source tree) is not set}"
networkd=/lib/systemd/systemd-networkd
[ -x "$networkd" ] || sb_fail "$networkd is missing"
sb_init
sb_stub systemctl networkctl
cp "$BW_SOURCE_DIR/examples/seed/user-data" \
   "$BW_SOURCE_DIR/examples/seed/network-config" "$SB/seed/"
printf 'system: {backend: none}\nuser: {backend: none}\n' > "$SB/net.yaml"

sb_run '
set -u
units=/etc/systemd/network
base=$units/70-cloud-init-525400123456
calls() { cat "$SB/log/$1.args" 2>/dev/null | wc -l; }
# The template systemd ships, reduced to the keys that matter here.
printf "[Resolve]\n#DNS=\n#FallbackDNS=\n#Domains=\n#DNSSEC=no\n" > /etc/systemd/resolved.conf

# The interface the seed names: the MAC address of its entry, down. The
# sysfs of the sandbox, of this network namespace, shows it; being read-only,
# it also makes systemd-networkd below skip udev.
mac=$(sed -n "s/^ *mac_address: *\"\(.*\)\" *$/\1/p" "$SB/seed/network-config")
expect_eq "MAC address of the seed" "$mac" "52:54:00:12:34:56"
ip link add bw0 address "$mac" type veth peer name bw1

# ---- First pass: the files, the enable and the reload; udev renames bw0,
# which is down, and the pass waits for the new name.
bw -config "$SB/net.yaml"
expect_eq "first pass status ($err)" "$rc" 0
expect_file $base.link "[Match]
MACAddress=52:54:00:12:34:56

[Link]
Name=lan0
"
expect_file $base.network "[Match]
MACAddress=52:54:00:12:34:56

[Network]
Gateway=192.0.2.1

[Address]
Address=192.0.2.10/24
"
expect_mode $base.network 644
expect_file /etc/systemd/resolved.conf "[Resolve]
DNS=192.0.2.53
#FallbackDNS=
Domains=example.internal
#DNSSEC=no
"
expect_file "$SB/log/systemctl.args" "try-reload-or-restart --no-block systemd-resolved.service
enable --now --no-reload --no-block systemd-networkd.service
is-active --quiet systemd-networkd.service
"
expect_file "$SB/log/networkctl.args" "reload
"
expect_file "$SB/log/udevadm.args" "control --reload
trigger --action=add --subsystem-match=net /sys/class/net/bw0
wait --timeout=30 /sys/class/net/lan0
"

# ---- Second pass, same seed: nothing written, enabled again, no reload.
stamps() { stat -c "%n %y" $units/* /etc/systemd/resolved.conf; }
before=$(stamps)
sleep 0.01
bw -config "$SB/net.yaml"
expect_eq "second pass status ($err)" "$rc" 0
expect_eq "files touched by the second pass" "$(stamps)" "$before"
expect_eq "systemctl calls" "$(calls systemctl)" 4
expect_eq "udevadm calls" "$(calls udevadm)" 3
expect_eq "networkctl calls" "$(calls networkctl)" 1

# ---- The real systemd-networkd applies the files (the udevadm stub renamed
# nothing); /run/systemd is its own.
mkdir -p /run/systemd && mount -t tmpfs -o mode=0755 tmpfs /run/systemd
ip link set lo up
ip link set bw1 up
'"$networkd"' > "$SB/networkd.log" 2>&1 &
daemon=$!
trap "kill $daemon 2>/dev/null; wait $daemon 2>/dev/null" EXIT
configured=no
for _ in $(seq 100); do  # at most about 10 seconds
  if ip -4 -o addr show dev bw0 | grep -q " inet 192.0.2.10/24 " &&
     ip -4 route show default | grep -q "^default via 192.0.2.1 dev bw0 "; then
    configured=yes
    break
  fi
  kill -0 $daemon 2>/dev/null || break
  sleep 0.1
done
if [ $configured != yes ]; then
  echo "FAIL: systemd-networkd did not configure bw0" >&2
  ip addr >&2; ip route >&2; sed "s/^/  networkd: /" "$SB/networkd.log" >&2
  exit 1
fi
grep -qx "bw0: Configuring with $base.network." "$SB/networkd.log" ||
  { echo "FAIL: networkd did not use $base.network" >&2; cat "$SB/networkd.log" >&2; exit 1; }
# Any complaint about a unit file starts with its path.
expect_eq "networkd complaints about the files" "$(grep "^$units/" "$SB/networkd.log" || true)" ""
echo "networkd configured:"
ip -4 -o addr show dev bw0 | sed -e "s/^/  /" -e "s/ *\\\\.*//"
ip -4 route show | sed "s/^/  /"
kill $daemon
wait $daemon 2>/dev/null || true
trap - EXIT

# ---- Failures of the pass. The netmask written as a prefix counts as a
# change, so the files are written again and the reload runs.
sed -i "s/netmask: 255.255.255.0/netmask: \"24\"/" "$SB/seed/network-config"
printf "Failed to reload network settings: Unit dbus-org.freedesktop.network1.service not found.\n" > "$SB/conf/networkctl.out"
echo 1 > "$SB/conf/networkctl.rc"
bw -config "$SB/net.yaml"
expect_eq "failed reload status" "$rc" 1
expect_file "$SB/err" "bootwright: network backend: networkctl: exit status 1: Failed to reload network settings: Unit dbus-org.freedesktop.network1.service not found.

"
expect_eq "networkctl calls after the failed reload" "$(calls networkctl)" 2

# The state was not saved, so the next pass writes again; a failed enable
# comes before the reload, which then does not run.
rm "$SB/conf/networkctl.rc" "$SB/conf/networkctl.out"
printf "Failed to enable unit: Unit file systemd-networkd.service does not exist.\n" > "$SB/conf/systemctl.out"
echo 1 > "$SB/conf/systemctl.rc"
bw -config "$SB/net.yaml"
expect_eq "failed enable status" "$rc" 1
expect_file "$SB/err" "bootwright: network backend: systemd-networkd: systemctl: exit status 1: Failed to enable unit: Unit file systemd-networkd.service does not exist.

"
expect_eq "networkctl calls after the failed enable" "$(calls networkctl)" 2
rm "$SB/conf/systemctl.rc" "$SB/conf/systemctl.out"

# A netmask that is no address: the whole chain, and no program runs.
sed -i "s/netmask: \"24\"/netmask: 255.255.255.00/" "$SB/seed/network-config"
n=$(calls systemctl)
bw -config "$SB/net.yaml"
expect_eq "invalid netmask status" "$rc" 1
expect_eq "invalid netmask message" "$err" "bootwright: network backend: interface 52:54:00:12:34:56: subnet 192.0.2.10: invalid netmask \"255.255.255.00\""
expect_eq "systemctl calls after the invalid netmask" "$(calls systemctl)" $n

# A name that would add a line to the .link file is refused before any file
# of the interface is written.
cp $base.link "$SB/link-before"
sed -i -e "s/netmask: 255.255.255.00/netmask: 255.255.255.0/" \
       -e "s/name: lan0/name: \"lan0\\\\nMACAddressPolicy=random\"/" "$SB/seed/network-config"
bw -config "$SB/net.yaml"
expect_eq "unsafe name status" "$rc" 1
expect_eq "unsafe name message" "$err" "bootwright: network backend: interface 52:54:00:12:34:56: invalid name \"lan0\\nMACAddressPolicy=random\": holds a line feed, carriage return or NUL byte"
cmp -s $base.link "$SB/link-before" || { echo "FAIL: the .link file changed" >&2; exit 1; }
echo "networkd_test: ok"
'
