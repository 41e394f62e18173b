#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Hostile seeds and homes, with the real hostname, useradd and chpasswd: each
# ends the pass at once with a clear error on one line, before anything is
# written that would make every later boot fail the same way; and files
# under /etc are replaced whole, through any symbolic link in front of them.
set -euo pipefail
source "$(dirname "$0")/sandbox.sh"
sb_init
sb_stub systemctl networkctl

export KEY_A="ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIMmYGvOH5GBpYyb0zyWzVQ5QlJ0Z3p0SBwVvN0U6uEWt"
export KEY_B="ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBKd2uhzvPaNkeb34jgp4v1AoN8j7pz6WdpRQXxSyGQp"
export LONG_KEY="ssh-rsa $(head -c 70009 /dev/zero | tr '\0' A)"
# A configuration file that sets nothing: the defaults, whatever the
# machine's own /etc/bootwright.yaml says.
: > "$SB/defaults.yaml"

script=$(cat <<'SCRIPT'
set -u
state=/var/lib/bootwright/cloud-init-data.yaml
user_data() { printf "#cloud-config\n%s\n" "$1" > "$SB/seed/user-data"; }
one_line() { expect_eq "$1: lines on stderr" "$(printf "%s\n" "$err" | wc -l)" 1; }
# A network-config of one physical interface, eth0: $1 is the text of its
# mac_address between double quotes (YAML escapes and all), $2 its one
# subnet as a flow mapping, if it has one.
eth0_config() {
  printf "version: 1\nconfig:\n  - type: physical\n    name: eth0\n    mac_address: \"%s\"\n" "$1" \
    > "$SB/seed/network-config"
  [ -z "${2:-}" ] || printf "    subnets:\n      - %s\n" "$2" >> "$SB/seed/network-config"
}
printf "127.0.0.1\tlocalhost\n" > /etc/hosts
hosts_before=$(cat /etc/hosts)
hostname_before=$(cat /etc/hostname)

# 1. A short name that hostname refuses is refused before /etc/hostname and
#    /etc/hosts are written; hostname itself agrees with each refusal.
long70=$(head -c 70 /dev/zero | tr "\0" a)
long70k=$(head -c 70000 /dev/zero | tr "\0" b)
while IFS="|" read -r fqdn want; do
  [ "$fqdn" = 70k ] && fqdn=$long70k
  fqdn=${fqdn//LONG70/$long70}
  short=${fqdn%%.*}
  user_data "fqdn: $fqdn"
  bw -stage boot
  expect_eq "fqdn ${fqdn:0:80}: exit status" "$rc" 1
  expect_eq "fqdn ${fqdn:0:80}: stderr" "$err" "bootwright: system backend: setting fqdn: $want"
  expect_eq "fqdn ${fqdn:0:80}: /etc/hostname" "$(cat /etc/hostname)" "$hostname_before"
  expect_eq "fqdn ${fqdn:0:80}: /etc/hosts" "$(cat /etc/hosts)" "$hosts_before"
  expect_eq "fqdn ${fqdn:0:80}: running name" "$(hostname)" sandbox
  [ -e $state ] && { echo "FAIL: state saved"; exit 1; }
  if hostname -- "$short" 2>/dev/null; then
    echo "FAIL: hostname takes ${short:0:80}, the check refused it"; exit 1
  fi
done <<LIST
LONG70.example.org|short name of 70 bytes is longer than the 64 bytes a host name may have
70k|short name of 70000 bytes is longer than the 64 bytes a host name may have
under_score.example.org|short name "under_score" holds a character other than an ASCII letter, a digit or "-"
node-.example.org|short name "node-" ends with "-"
.example.org|fqdn ".example.org": short name is empty
LIST

# 2. A key line of 64 KiB or more is refused before anything is appended,
#    and does not block a later change of the keys.
user_data "user: alice
ssh_authorized_keys:
  - $KEY_A
  - $LONG_KEY"
bw -config "$SB/defaults.yaml" -stage boot
expect_eq "long key: exit status" "$rc" 1
expect_eq "long key: stderr" "$err" "bootwright: user backend: user alice: adding ssh keys: ssh_authorized_keys entry 2 is 70017 bytes long; a key line must be shorter than 65536 bytes"
[ -e /home/alice/.ssh/authorized_keys ] && { echo "FAIL: keys appended"; exit 1; }
user_data "user: alice
ssh_authorized_keys:
  - $KEY_A"
bw -config "$SB/defaults.yaml" -stage boot
expect_eq "later keys: exit status ($err)" "$rc" 0
expect_file /home/alice/.ssh/authorized_keys "$KEY_A
"

# 3. A key file of 1 GiB in the home is refused without being read whole.
truncate -s 1G /home/alice/.ssh/authorized_keys
user_data "user: alice
ssh_authorized_keys:
  - $KEY_B"
start=$(date +%s)
bw -config "$SB/defaults.yaml" -stage boot
expect_eq "huge key file: exit status" "$rc" 1
expect_eq "huge key file: stderr" "$err" "bootwright: user backend: user alice: adding ssh keys: read /home/alice/.ssh/authorized_keys: file larger than 4194304 bytes"
[ $(( $(date +%s) - start )) -le 5 ] || { echo "FAIL: huge key file read for too long"; exit 1; }
expect_eq "huge key file: size" "$(stat -c %s /home/alice/.ssh/authorized_keys)" 1073741824
rm /home/alice/.ssh/authorized_keys

# 4. A MAC address holding a line feed cannot forge a second line.
user_data "user: alice"
eth0_config "52:54:00:12:34:56\\nsshd[1]: Accepted publickey for root"
bw -config "$SB/defaults.yaml" -stage boot
expect_eq "forged line: exit status" "$rc" 1
one_line "forged line"
expect_eq "forged line: stderr" "$err" "bootwright: network backend: interface \"52:54:00:12:34:56\\nsshd[1]: Accepted publickey for root\": invalid MAC address \"52:54:00:12:34:56\\nsshd[1]: Accepted publickey for root\": holds a line feed, carriage return or NUL byte"

# 5. An interface whose .network file cannot be built gets no .link file.
eth0_config 52:54:00:12:34:56 "{type: static, address: 192.0.2.10, netmask: \"255.255.255.0\\0\"}"
bw -config "$SB/defaults.yaml" -stage boot
expect_eq "bad netmask: exit status" "$rc" 1
expect_eq "bad netmask: stderr" "$err" "bootwright: network backend: interface 52:54:00:12:34:56: subnet 192.0.2.10: invalid netmask \"255.255.255.0\\x00\""
[ -e /etc/systemd/network/70-cloud-init-525400123456.link ] && { echo "FAIL: .link written"; exit 1; }

# 6. A first pass that succeeds replaces the files whole: /etc/hosts behind a
#    symbolic link stays a link to the new content with the old mode, and an
#    open reader of /etc/hostname keeps the old content.
mv /etc/hosts /etc/hosts.real
chmod 640 /etc/hosts.real
ln -s hosts.real /etc/hosts
exec 7< /etc/hostname
rm $state
user_data "fqdn: node1.example.org
user: alice"
eth0_config 52:54:00:12:34:56 "{type: static, address: 192.0.2.10, netmask: 255.255.255.0}"
bw -config "$SB/defaults.yaml" -stage boot
expect_eq "good pass: exit status ($err)" "$rc" 0
expect_eq "hosts still a link" "$(readlink /etc/hosts)" hosts.real
expect_file /etc/hosts.real "127.0.0.1	localhost
127.0.1.1	node1.example.org node1
"
expect_mode /etc/hosts.real 640
expect_file /etc/hostname "node1.example.org
"
expect_eq "old reader of /etc/hostname" "$(cat <&7)" "$hostname_before"
expect_eq "running name" "$(hostname)" node1
leftovers=$(find /etc /var/lib/bootwright -name ".*.tmp")
expect_eq "temporary files left" "$leftovers" ""
SCRIPT
)
sb_run "$script"
echo PASS
