#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Interfaces matched by name against the real systemd-networkd, on veth
# pairs in the sandbox's network namespace: a version 1 seed whose two
# cards have no mac_address and CIDR addresses, each configured by its own
# file; then a version 2 glob "*" next to an exact name, where each
# interface ends with its own entry's address and lo with none of them, and
# the files of the version 1 seed, which the new one no longer gives, are
# gone.
set -euo pipefail
source "$(dirname "$0")/sandbox.sh"
[ -x /lib/systemd/systemd-networkd ] || sb_fail "/lib/systemd/systemd-networkd is missing"
sb_init
sb_stub systemctl networkctl
printf '#cloud-config\n' > "$SB/seed/user-data"
printf 'system: {backend: none}\nuser: {backend: none}\n' > "$SB/net.yaml"
cat > "$SB/seed/network-config" <<'EOF'
version: 1
config:
  - type: physical
    name: ens3
    subnets:
      - type: static
        address: 192.0.2.10/24
        gateway: 192.0.2.1
  - type: physical
    name: ens4
    subnets:
      - type: static
        address: 198.51.100.10/24
  - type: nameserver
    address: 192.0.2.53
EOF

sb_run '
set -u
units=/etc/systemd/network
printf "[Resolve]\n#DNS=\n" > /etc/systemd/resolved.conf
ip link add ens3 type veth peer name px3
ip link add ens4 type veth peer name px4

# ---- Version 1, matched by name: one file each, no .link file.
bw -config "$SB/net.yaml"
expect_eq "v1 pass status ($err)" "$rc" 0
expect_eq "v1 pass output" "$err" ""
expect_eq "v1 unit files" "$(ls $units)" "71-cloud-init-ens3.network
71-cloud-init-ens4.network"
expect_file $units/71-cloud-init-ens3.network "[Match]
Name=ens3

[Network]
Gateway=192.0.2.1

[Address]
Address=192.0.2.10/24
"
grep -qx "DNS=192.0.2.53" /etc/systemd/resolved.conf || { echo "FAIL: resolved.conf" >&2; exit 1; }
ip link set px3 up
ip link set px4 up
networkd_until '"'"'ip -4 -o addr show dev ens3 | grep -q " inet 192.0.2.10/24 " &&
  ip -4 route show default | grep -q "^default via 192.0.2.1 dev ens3 " &&
  ip -4 -o addr show dev ens4 | grep -q " inet 198.51.100.10/24 "'"'"'
for i in 3 4; do
  grep -qx "ens$i: Configuring with $units/71-cloud-init-ens$i.network." "$SB/networkd.log" ||
    { echo "FAIL: ens$i not configured by its file" >&2; cat "$SB/networkd.log" >&2; exit 1; }
  expect_eq "addresses of px$i" "$(ip -4 -o addr show dev px$i)" ""
done
expect_eq "networkd complaints about the files" "$(grep "^$units/" "$SB/networkd.log" || true)" ""
networkd_stop

# ---- Version 2: a glob next to an exact name. The glob sorts first, but
# leaves bw0 (and lo) alone.
ip link del ens3
ip link del ens4
ip link add bw0 type veth peer name px0
ip link add bw1 type veth peer name px1
cat > "$SB/seed/network-config" <<EOF
version: 2
ethernets:
  all:
    match: {name: "*"}
    addresses: [203.0.113.1/24]
  bw0:
    addresses: [203.0.113.10/24]
EOF
bw -config "$SB/net.yaml"
expect_eq "v2 pass status ($err)" "$rc" 0
expect_eq "v2 pass output" "$(sed -E "s|^[0-9/]+ [0-9:]+ ||" "$SB/err")" \
  "bootwright: network-config:4: match.name \"*\" matches lo too, which a pass leaves out of it"
expect_eq "v2 unit files" "$(ls $units)" "71-cloud-init-*.network
71-cloud-init-bw0.network"
expect_file "$units/71-cloud-init-*.network" "[Match]
Name=*
Name=!bw0 lo

[Network]

[Address]
Address=203.0.113.1/24
"
ip link set px0 up
ip link set px1 up
networkd_until '"'"'ip -4 -o addr show dev bw0 | grep -q " inet 203.0.113.10/24 " &&
  ip -4 -o addr show dev bw1 | grep -q " inet 203.0.113.1/24 "'"'"'
sleep 0.5
expect_eq "addresses of bw0" "$(ip -4 -o addr show dev bw0 | awk "{print \$4}")" "203.0.113.10/24"
expect_eq "addresses of lo" "$(ip -4 -o addr show dev lo | awk "{print \$4}")" "127.0.0.1/8"
grep -qx "bw0: Configuring with $units/71-cloud-init-bw0.network." "$SB/networkd.log" ||
  { echo "FAIL: bw0 not configured by its own file" >&2; cat "$SB/networkd.log" >&2; exit 1; }
expect_eq "networkd complaints about the files" "$(grep "^$units/" "$SB/networkd.log" || true)" ""
networkd_stop
echo "networkd_names_test: ok"
'
