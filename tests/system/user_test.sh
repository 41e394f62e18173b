#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The builtin user kind with the real useradd and chpasswd: the account, its
# shadow entry and its merged key file; a second pass that changes nothing; an
# account deleted in between and created again; a numeric default user; a
# symbolic link in the account's home that must not be followed; and an
# account whose home is missing.
set -euo pipefail
source "$(dirname "$0")/sandbox.sh"
sb_init
# Wrappers that count the calls, then run the real programs.
for p in useradd chpasswd; do
  cat > "$SB/stubs/$p" <<STUB
#!/bin/bash
printf "%s\\n" "\$*" >> "$SB/log/$p.args"
exec /usr/sbin/$p "\$@"
STUB
  chmod 755 "$SB/stubs/$p"
done
cat > "$SB/user.yaml" <<'YAML'
network: {backend: none}
system: {backend: none}
YAML
export KEY_A="ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIMmYGvOH5GBpYyb0zyWzVQ5QlJ0Z3p0SBwVvN0U6uEWt"
export KEY_B="ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBKd2uhzvPaNkeb34jgp4v1AoN8j7pz6WdpRQXxSyGQp"
export KEY_C="ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQC7"
# "secret", hashed with: openssl passwd -6 -salt bootwright secret
export HASH='$6$bootwright$7BOvrmBNtzTylqrVOSBpOSgkQm0fHQ2dYcXLqGws3f/T.TUt71cELu6IKk7dvkuydnyDlOgkSEoXn4buZ8UYV.'
cat > "$SB/seed/user-data" <<EOF
#cloud-config
user: alice
password: $HASH
ssh_authorized_keys:
  - $KEY_A alice@laptop
  - "  $KEY_A   alice@elsewhere  "
  - $KEY_B alice@desktop
EOF

sb_run '
set -u
calls() { [ -f "$SB/log/$1.args" ] && wc -l < "$SB/log/$1.args" || echo 0; }
keys=/home/alice/.ssh/authorized_keys

# First pass: the account, its password and its keys.
bw -config "$SB/user.yaml" -stage boot
expect_eq "first pass ($err)" "$rc" 0
IFS=: read -r name _ uid gid _ home _ <<< "$(getent passwd alice)"
expect_eq "account" "$name $home" "alice /home/alice"
expect_eq "shadow hash" "$(getent shadow alice | cut -d: -f2)" "$HASH"
expect_file "$keys" "$KEY_A alice@laptop
$KEY_B alice@desktop
"
expect_mode /home/alice/.ssh 700
expect_mode "$keys" 600
expect_eq "owners" "$(stat -c "%u:%g" /home/alice/.ssh "$keys")" "$uid:$gid
$uid:$gid"
expect_eq "useradd arguments" "$(cat "$SB/log/useradd.args")" "-m alice"
expect_eq "chpasswd arguments" "$(cat "$SB/log/chpasswd.args")" "-e"

# Second pass, same seed: nothing changes and chpasswd does not run.
shadow=$(getent shadow alice)
before=$(stat -c "%y %s" "$keys")
bw -config "$SB/user.yaml" -stage boot
expect_eq "second pass ($err)" "$rc" 0
expect_eq "chpasswd calls" "$(calls chpasswd)" 1
expect_eq "useradd calls" "$(calls useradd)" 1
expect_eq "shadow entry" "$(getent shadow alice)" "$shadow"
expect_eq "key file" "$(stat -c "%y %s" "$keys")" "$before"

# The account deleted in between: created again, with its home, but the
# password and keys are unchanged since the last pass and are not set again.
remove_user alice
bw -config "$SB/user.yaml" -stage boot
expect_eq "third pass ($err)" "$rc" 0
expect_eq "account again" "$(getent passwd alice | cut -d: -f1,6)" "alice:/home/alice"
expect_eq "useradd calls after deletion" "$(calls useradd)" 2
expect_eq "chpasswd calls after deletion" "$(calls chpasswd)" 1
[[ "$(getent shadow alice | cut -d: -f2)" != "$HASH" ]] || { echo "FAIL: password set again" >&2; exit 1; }
[ ! -e /home/alice/.ssh ] || { echo "FAIL: keys merged again" >&2; exit 1; }

# No user in the seed: the numeric default user names the account by uid.
uid=$(id -u alice)
printf "user:\n  default-user: %s\nnetwork: {backend: none}\nsystem: {backend: none}\n" "$uid" > "$SB/uid.yaml"
printf "#cloud-config\nssh_authorized_keys: [\"%s\"]\n" "$KEY_C" > "$SB/seed/user-data"
bw -config "$SB/uid.yaml" -stage boot
expect_eq "numeric default user ($err)" "$rc" 0
expect_file "$keys" "$KEY_C
"
printf "user:\n  default-user: 3999999999\n" > "$SB/nouid.yaml"
bw -config "$SB/nouid.yaml" -stage boot
expect_eq "unknown uid" "$err" "bootwright: user backend: resolving default-user uid 3999999999: user: unknown userid 3999999999"
expect_eq "useradd calls after unknown uid" "$(calls useradd)" 2

# A symbolic link at authorized_keys is not followed: the pass fails and the
# file it points to is left as it was, owner included.
printf "root-only\n" > /etc/bw-victim
rm "$keys" && ln -s /etc/bw-victim "$keys"
printf "#cloud-config\nuser: alice\nssh_authorized_keys: [\"%s\"]\n" "$KEY_A" > "$SB/seed/user-data"
bw -config "$SB/user.yaml" -stage boot
expect_eq "link status" "$rc" 1
expect_eq "link error" "$err" "bootwright: user backend: user alice: adding ssh keys: open $keys: Too many levels of symbolic links"
expect_file /etc/bw-victim "root-only
"
expect_eq "victim owner" "$(stat -c %u /etc/bw-victim)" 0

# The account without its home, as a power cut between useradd'"'"'s account
# database and its home leaves it: the next pass makes the home useradd -m
# makes (mkhomedir_helper: the skeleton, the account'"'"'s owner), then the keys.
rm -rf /home/alice
bw -config "$SB/user.yaml" -stage boot
expect_eq "home made again ($err)" "$rc" 0
expect_eq "home owner and mode" "$(stat -c "%U %a" /home/alice /home/alice/.bashrc)" "alice 755
alice 644"
cmp /etc/skel/.bashrc /home/alice/.bashrc || { echo "FAIL: skeleton not copied" >&2; exit 1; }
expect_file "$keys" "$KEY_A
"
expect_eq "useradd calls after the home went" "$(calls useradd)" 2
echo "user_test: ok"
'
