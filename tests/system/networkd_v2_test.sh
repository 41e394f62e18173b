#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A version 2 network-config against the real systemd-networkd. A pass on
# the sample version 2 seed writes the unit files of the card matched by
# MAC address (renamed, static address, default route, name server) and of
# the card matched by name, and bootwright-seed render writes the same;
# systemd-networkd, started in the sandbox's network namespace on two veth
# pairs, must configure both. Then: what a pass does not apply is logged
# and the pass goes on, and check reports it at the same lines; a state
# recorded when version 2 read as empty makes the next pass write the
# files.
set -euo pipefail
source "$(dirname "$0")/sandbox.sh"
: "${BW_SOURCE_DIR:?BW_SOURCE_DIR (the source tree) is not set}"
: "${BOOTWRIGHT_SEED:?BOOTWRIGHT_SEED (path of the built bootwright-seed) is not set}"
export BOOTWRIGHT_SEED
[ -x /lib/systemd/systemd-networkd ] || sb_fail "/lib/systemd/systemd-networkd is missing"
sb_init
sb_stub systemctl networkctl
cp "$BW_SOURCE_DIR/examples/seed-v2/user-data" \
   "$BW_SOURCE_DIR/examples/seed-v2/network-config" "$SB/seed/"
printf 'system: {backend: none}\nuser: {backend: none}\n' > "$SB/net.yaml"

sb_run '
set -u
units=/etc/systemd/network
base=$units/70-cloud-init-525400123456
byname=$units/71-cloud-init-ens8.network
state=/var/lib/bootwright/cloud-init-data.yaml
printf "[Resolve]\n#DNS=\n#Domains=\n" > /etc/systemd/resolved.conf
ip link add bw0 address 52:54:00:12:34:56 type veth peer name bw1
ip link add ens8 type veth peer name bw8

# ---- First pass: the files; nothing to log, every key is applied.
bw -config "$SB/net.yaml"
expect_eq "first pass status ($err)" "$rc" 0
expect_eq "first pass output" "$err" ""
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
expect_file $byname "[Match]
Name=ens8

[Network]

[Address]
Address=198.51.100.10/24
"
expect_eq "unit files" "$(ls $units)" "70-cloud-init-525400123456.link
70-cloud-init-525400123456.network
71-cloud-init-ens8.network"
expect_file /etc/systemd/resolved.conf "[Resolve]
DNS=192.0.2.53
Domains=example.internal
"
# render and make take the seed as the pass does.
"$BOOTWRIGHT_SEED" render "$SB/seed" --root "$SB/render" > /dev/null
for f in $units/* /etc/systemd/resolved.conf; do
  cmp -s "$f" "$SB/render$f" || { echo "FAIL: render wrote another $f" >&2; exit 1; }
done
expect_eq "check of the seed" "$("$BOOTWRIGHT_SEED" check "$SB/seed"; echo "rc=$?")" "rc=0"
"$BOOTWRIGHT_SEED" make -o "$SB/v2.iso" "$SB/seed" > /dev/null ||
  { echo "FAIL: make refused the seed" >&2; exit 1; }

# The state records the name matched by; the rest as version 1 would.
expect_eq "recorded network" "$(sed -n "/^network_config:/,/^package_upgrade_applied:/p" $state)" \
"network_config:
    version: 2
    config:
    -   type: physical
        name: lan0
        mac_address: \"52:54:00:12:34:56\"
        subnets:
        -   type: static
            address: 192.0.2.10
            netmask: \"24\"
            gateway: 192.0.2.1
    -   type: nameserver
        address:
        - 192.0.2.53
        search:
        - example.internal
    -   type: physical
        match_name: ens8
        subnets:
        -   type: static
            address: 198.51.100.10
            netmask: \"24\"
package_upgrade_applied: false"

# ---- The real systemd-networkd applies the files (the udevadm stub renamed
# nothing, so the first card keeps its name bw0).
ip link set bw1 up
ip link set bw8 up
networkd_until '"'"'ip -4 -o addr show dev bw0 | grep -q " inet 192.0.2.10/24 " &&
  ip -4 route show default | grep -q "^default via 192.0.2.1 dev bw0 " &&
  ip -4 -o addr show dev ens8 | grep -q " inet 198.51.100.10/24 "'"'"'
grep -qx "ens8: Configuring with $byname." "$SB/networkd.log" ||
  { echo "FAIL: networkd did not use $byname" >&2; cat "$SB/networkd.log" >&2; exit 1; }
# Neither file matches the other card, nor the peers.
for peer in bw1 bw8; do
  expect_eq "addresses of $peer" "$(ip -4 -o addr show dev $peer)" ""
done
expect_eq "networkd complaints about the files" "$(grep "^$units/" "$SB/networkd.log" || true)" ""
networkd_stop

# ---- What a pass does not apply: one log line each, in the order of the
# document, and the pass succeeds; a final stage, which applies no network,
# logs nothing.
cat >> "$SB/seed/network-config" <<EOF
      wakeonlan: true
  bonds:
    bond0: {interfaces: [ens8]}
EOF
bw -config "$SB/net.yaml"
expect_eq "status with keys not applied ($err)" "$rc" 0
expect_eq "log lines" "$(sed -E "s|^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ||" "$SB/err")" \
"bootwright: network-config:26: ethernets.ens8.wakeonlan is not applied
bootwright: network-config:27: bonds is not applied; a pass configures ethernets only"
bw -config "$SB/net.yaml" -stage final
expect_eq "final stage status ($err)" "$rc" 0
expect_eq "final stage output" "$err" ""
expect_eq "check of what is not applied" "$("$BOOTWRIGHT_SEED" check "$SB/seed"; echo "rc=$?")" \
"$SB/seed/network-config:26: warning: ethernets.ens8.wakeonlan is not applied
$SB/seed/network-config:27: warning: bonds is not applied; a pass configures ethernets only
0 errors, 2 warnings
rc=0"

# ---- A state that a pass recorded when version 2 read as no entries: the
# next pass compares it as changed and writes every file.
printf "user_data: null\nnetwork_config:\n    version: 2\n    config: []\npackage_upgrade_applied: false\n" > $state
rm $units/* /etc/systemd/resolved.conf
bw -config "$SB/net.yaml"
expect_eq "pass after the old state ($err)" "$rc" 0
expect_eq "unit files after the old state" "$(ls $units)" "70-cloud-init-525400123456.link
70-cloud-init-525400123456.network
71-cloud-init-ens8.network"
grep -qx "DNS=192.0.2.53" /etc/systemd/resolved.conf || { echo "FAIL: resolved.conf" >&2; exit 1; }
echo "networkd_v2_test: ok"
'
