#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The system family on a new machine: a boot pass gives the machine its name
# (/etc/hostname, the 127.0.1.1 line of /etc/hosts, the running host name in
# the sandbox's own UTS namespace), a final pass upgrades the packages once
# (apt-get is a stub; a failing one first shows that nothing counts as
# applied), a later pass changes nothing, and a changed fqdn after the first
# pass leaves the name alone; a new machine named by hostname or by
# meta-data's local-hostname.
set -euo pipefail
source "$BW_SOURCE_DIR/tests/system/sandbox.sh"
sb_init
sb_stub apt-get systemctl networkctl

cat > "$SB/seed/user-data" <<'EOF'
#cloud-config
fqdn: node1.example.org
user: admin
password: $6$rounds=4096$salt$0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ
ssh_authorized_keys:
  - ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl a@example
  - ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHhUDvxUq1dHDXi1m5L6UXKxQy6XN0C/5yi4Iq1ngsYh b@example
package_upgrade: true
EOF
cat > "$SB/seed/network-config" <<'EOF'
version: 1
config:
  - type: physical
    name: eth0
    mac_address: "52:54:00:12:34:56"
    subnets:
      - type: static
        address: 192.0.2.10
        netmask: 255.255.255.0
        gateway: 192.0.2.1
  - type: nameserver
    address: [192.0.2.53]
    search: [example.org]
EOF

script=$(cat <<'SCRIPT'
set -u
# The default configuration throughout.

# A hosts file as an installer leaves it: CRLF on one line, a 127.0.1.1 line
# with a comment, a commented look-alike, and a mode of its own.
printf "127.0.0.1\tlocalhost\r\n127.0.1.1\tdebian.localdomain debian # installer\n#127.0.1.1 old\n::1\tlocalhost ip6-localhost\n" > /etc/hosts
chmod 640 /etc/hosts
hostname_mode=$(stat -c %a /etc/hostname)
[ -e /etc/debian_version ] || echo 12.5 > /etc/debian_version
state=/var/lib/bootwright/cloud-init-data.yaml
hosts=$'127.0.0.1\tlocalhost\n127.0.1.1\tnode1.example.org node1\n#127.0.1.1 old\n::1\tlocalhost ip6-localhost\n'

# 1. The boot stage of the first pass names the machine.
bw -stage boot
expect_eq "boot pass: exit status" "$rc" 0
expect_eq "boot pass: stderr" "$err" ""
expect_eq "boot pass: stdout" "$out" ""
expect_file /etc/hostname $'node1.example.org\n'
expect_file /etc/hosts "$hosts"
expect_mode /etc/hosts 640
expect_mode /etc/hostname "$hostname_mode"
expect_eq "running host name" "$(hostname)" node1
expect_eq "uname -n" "$(uname -n)" node1
expect_eq "apt-get in the boot stage" "$(cat $SB/log/apt-get.args 2>/dev/null)" ""
grep -qx "package_upgrade_applied: false" $state || { echo "FAIL: state after boot"; cat $state; exit 1; }

# 2. A final pass whose apt-get update fails: the chain names the step and
#    nothing is recorded as applied.
echo 100 > $SB/conf/apt-get.rc
saved=$(cat $state)
bw -stage final
expect_eq "failed final: exit status" "$rc" 1
expect_eq "failed final: stderr" "$err" "bootwright: system backend: upgrading packages: apt-get update: exit status 100"
expect_eq "failed final: apt-get runs" "$(cat $SB/log/apt-get.args)" "update --error-on=any"
expect_eq "failed final: state" "$(cat $state)" "$saved"
rm $SB/conf/apt-get.rc $SB/log/apt-get.*

# 3. The final stage upgrades, noninteractively even when the environment
#    says otherwise, and records it.
export DEBIAN_FRONTEND=dialog
bw -stage final
unset DEBIAN_FRONTEND
expect_eq "final pass: exit status" "$rc" 0
expect_eq "final pass: stderr" "$err" ""
expect_eq "final pass: apt-get runs" "$(cat $SB/log/apt-get.args)" "update --error-on=any
dist-upgrade -y -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold"
expect_eq "final pass: DEBIAN_FRONTEND" "$(cat $SB/log/apt-get.env)" "DEBIAN_FRONTEND=noninteractive
DEBIAN_FRONTEND=noninteractive"
grep -qx "package_upgrade_applied: true" $state || { echo "FAIL: state after final"; cat $state; exit 1; }
expect_file /etc/hosts "$hosts"

# 4. A later pass of both stages changes nothing: no name set (the running
#    name an administrator gave since stays), no upgrade, the same state.
hostname by-hand
saved=$(cat $state)
bw
expect_eq "third pass: exit status" "$rc" 0
expect_eq "third pass: stderr" "$err" ""
expect_file /etc/hostname $'node1.example.org\n'
expect_file /etc/hosts "$hosts"
expect_eq "third pass: running host name" "$(hostname)" by-hand
expect_eq "third pass: apt-get runs" "$(cat $SB/log/apt-get.args)" "update --error-on=any
dist-upgrade -y -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold"
expect_eq "third pass: state" "$(cat $state)" "$saved"

# 5. An fqdn changed after the first pass is recorded but not applied.
sed -i "s/^fqdn: .*/fqdn: node2.example.net/" $SB/seed/user-data
bw -stage boot
expect_eq "changed fqdn: exit status" "$rc" 0
expect_eq "changed fqdn: stderr" "$err" ""
expect_file /etc/hostname $'node1.example.org\n'
expect_file /etc/hosts "$hosts"
expect_eq "changed fqdn: running host name" "$(hostname)" by-hand
grep -q "fqdn: node2.example.net" $state || { echo "FAIL: state after changed fqdn"; cat $state; exit 1; }

# 6. A new machine named by hostname, with manage_etc_hosts: false: the name
#    everywhere but /etc/hosts, which stays as it was.
rm $state
printf '#cloud-config\nhostname: web3\nmanage_etc_hosts: false\n' > $SB/seed/user-data
printf 'instance-id: i-1\nlocal-hostname: vm3.lan\n' > $SB/seed/meta-data
bw -stage boot
expect_eq "hostname: exit status" "$rc" 0
expect_eq "hostname: stderr" "$err" ""
expect_file /etc/hostname $'web3\n'
expect_file /etc/hosts "$hosts"
expect_eq "hostname: running host name" "$(hostname)" web3

# 7. A new machine named only by meta-data's local-hostname.
rm $state
printf '#cloud-config\nuser: admin\n' > $SB/seed/user-data
bw -stage boot
expect_eq "local-hostname: exit status" "$rc" 0
expect_file /etc/hostname $'vm3.lan\n'
expect_file /etc/hosts "${hosts/node1.example.org node1/vm3.lan vm3}"
expect_eq "local-hostname: running host name" "$(hostname)" vm3
rm $SB/seed/meta-data
SCRIPT
)
sb_run "$script"
echo PASS
