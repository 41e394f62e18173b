#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Every family custom, served by the example scripts: a whole pass and what
# the scripts made of the drive, a second pass that runs the network and user
# scripts again (and the system script not at all), and a failing script
# that ends the pass; then write_files, packages and runcmd through the
# system script, once.
set -euo pipefail
source "$(dirname "$0")/sandbox.sh"
sb_init
sb_stub apt-get
ex=$BW_SOURCE_DIR/examples/custom
cat > "$SB/custom.yaml" <<YAML
network:
    backend: custom
    custom-backend: $ex/network.sh
system:
    backend: custom
    custom-backend: $ex/system.sh
user:
    backend: custom
    custom-backend: $ex/user.sh
    default-user: root
YAML
cat > "$SB/seed/user-data" <<'YAML'
#cloud-config
fqdn: web-1.example.com
user: alice
password: $6$rounds=4096$salt$0123456789abcdefABCDEF./
ssh_authorized_keys:
  - ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIKey1 alice@laptop
  - ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQKey2 alice@desk
package_upgrade: true
YAML
cat > "$SB/seed/network-config" <<'YAML'
version: 1
config:
  - type: nameserver
    address: [192.0.2.53, "fd00::53"]
    search: [lan]
  - type: physical
    name: eth0
    mac_address: "52:54:00:AB:CD:EF"
    subnets:
      - type: static
        address: 192.0.2.10
        netmask: 255.255.255.0
        gateway: 192.0.2.1
      - type: dhcp6
  - type: physical
    name: eth1
    mac_address: "52:54:00:ab:cd:f0"
    subnets:
      - type: static6
        address: fd00::10
        netmask: "64"
YAML

mkdir "$SB/want"
cat > "$SB/want/eth0" <<'TEXT'
# Written by bootwright's network script on every boot; edits are lost.
# MAC address 52:54:00:AB:CD:EF
auto eth0
iface eth0 inet static
    address 192.0.2.10/24
    gateway 192.0.2.1
    dns-nameservers 192.0.2.53 fd00::53
    dns-search lan
iface eth0 inet6 dhcp
TEXT
cat > "$SB/want/eth1" <<'TEXT'
# Written by bootwright's network script on every boot; edits are lost.
# MAC address 52:54:00:ab:cd:f0
auto eth1
iface eth1 inet6 static
    address fd00::10/64
TEXT
cat > "$SB/want/keys" <<'TEXT'
ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIKey1 alice@laptop
ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQKey2 alice@desk
TEXT
cat > "$SB/want/apt-get" <<'TEXT'
update
-y -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold dist-upgrade
TEXT

cat > "$SB/actions.yaml" <<'YAML'
write_files:
  - path: /etc/agent/agent.conf
    content: "token=1\n"
    permissions: "0600"
packages: [curl]
runcmd:
  - echo "text $HOME" > /run/ran
  - [sh, -c, 'echo "list $1" >> /run/ran', sh, "a b"]
YAML

sb_run '
set -u
conf=$SB/custom.yaml
d=/etc/network/interfaces.d
keys=/home/alice/.ssh/authorized_keys
expect_same() { diff -u "$2" "$1" >&2 || { echo "FAIL: content of $1" >&2; exit 1; }; }

# First pass, both stages.
bw -config "$conf"
expect_eq "first pass status ($err)" "$rc" 0
expect_same $d/bootwright-eth0 "$SB/want/eth0"
expect_same $d/bootwright-eth1 "$SB/want/eth1"
expect_eq "/etc/hostname" "$(cat /etc/hostname)" web-1.example.com
expect_eq "running host name" "$(hostname)" web-1
expect_eq "hosts line" "$(grep "^127\.0\.1\.1" /etc/hosts)" "$(printf "127.0.1.1\tweb-1.example.com web-1")"
expect_eq "account" "$(getent passwd alice | cut -d: -f1,6)" alice:/home/alice
expect_eq "password" "$(getent shadow alice | cut -d: -f2)" "\$6\$rounds=4096\$salt\$0123456789abcdefABCDEF./"
expect_same $keys "$SB/want/keys"
expect_mode $keys 600
expect_eq "owner of the keys" "$(stat -c %U:%G $keys)" alice:alice
expect_same "$SB/log/apt-get.args" "$SB/want/apt-get"
grep -qx "package_upgrade_applied: true" /var/lib/bootwright/cloud-init-data.yaml ||
  { echo "FAIL: the upgrade run did not count as applied" >&2; exit 1; }

# Second pass with the same drive: the network and user scripts run again
# and restore what was taken away; the host name and the upgrade are done.
rm $d/bootwright-eth1 $keys
hostname other
echo other.example.com > /etc/hostname
bw -config "$conf"
expect_eq "second pass status ($err)" "$rc" 0
expect_same $d/bootwright-eth1 "$SB/want/eth1"
expect_same $keys "$SB/want/keys"
expect_eq "host name on a later pass" "$(hostname)" other
expect_eq "/etc/hostname on a later pass" "$(cat /etc/hostname)" other.example.com
expect_same "$SB/log/apt-get.args" "$SB/want/apt-get"

# A script that fails ends the pass: the network script does not run after
# the user script, and the state stays as it was.
cp /var/lib/bootwright/cloud-init-data.yaml "$SB/state-before"
sed -i "s/^user: alice/user: Alice Smith/" "$SB/seed/user-data"
rm $d/bootwright-eth0
bw -config "$conf" -stage boot
expect_eq "failing script status" "$rc" 1
expect_eq "failing script message" "$err" "user.sh: refusing user name \"Alice Smith\"
bootwright: user backend: running custom user backend $BW_SOURCE_DIR/examples/custom/user.sh: exit status 1"
[ ! -e $d/bootwright-eth0 ] || { echo "FAIL: the network script ran after a failure" >&2; exit 1; }
cmp -s "$SB/state-before" /var/lib/bootwright/cloud-init-data.yaml ||
  { echo "FAIL: the state changed after a failed pass" >&2; exit 1; }

# A version 2 document: the interfaces matched by name reach the network
# script as CI_INTERFACE_n_MATCH_NAME, which it takes for their name; a
# pattern it cannot write is left out, said on standard error.
cp "$SB/state-before" /var/lib/bootwright/cloud-init-data.yaml
sed -i "s/^user: Alice Smith/user: alice/" "$SB/seed/user-data"
printf "version: 2\nethernets:\n  eth2:\n    dhcp4: true\n  all-en:\n    match: {name: \"en*\"}\n    dhcp6: true\n" > "$SB/seed/network-config"
bw -config "$conf" -stage boot
expect_eq "version 2 status ($err)" "$rc" 0
expect_eq "version 2 message" "$err" "network.sh: ignoring the interfaces matched by \"en*\": ifupdown takes no patterns"
expect_eq "version 2 files" "$(ls $d)" "bootwright-eth2"
expect_eq "stanza of eth2" "$(cat $d/bootwright-eth2)" "# Written by bootwright'"'"'s network script on every boot; edits are lost.
auto eth2
iface eth2 inet dhcp"

# write_files, packages and runcmd: the system script gets each content in
# a file, the package names and the commands.
rm -f $SB/log/apt-get.args
cat "$SB/actions.yaml" >> "$SB/seed/user-data"
bw -config "$conf"
expect_eq "actions status ($err)" "$rc" 0
expect_eq "written file" "$(cat /etc/agent/agent.conf)" "token=1"
expect_mode /etc/agent/agent.conf 600
expect_eq "apt-get runs" "$(cat $SB/log/apt-get.args)" "update
install -y -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold curl"
expect_eq "commands" "$(cat /run/ran)" "text /root
list a b"
rm /run/ran $SB/log/apt-get.args
bw -config "$conf"
expect_eq "actions again status ($err)" "$rc" 0
[ ! -e /run/ran ] && [ ! -e $SB/log/apt-get.args ] ||
  { echo "FAIL: packages or commands again" >&2; exit 1; }
echo "custom_test: ok"
'
