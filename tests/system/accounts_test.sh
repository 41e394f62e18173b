#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Several accounts with the real useradd, usermod, groupadd, chpasswd, chage
# and visudo: a users list of three (root with a key, one with a NOPASSWD
# sudo rule and groups, one locked) and a second pass that runs nothing;
# clear-text passwords, which no file and no message may hold; a seed that
# asks nothing of an account on a machine without its default user, whose
# pass goes on to the network; and hostile sudo rules.
set -euo pipefail
source "$(dirname "$0")/sandbox.sh"
sb_init
PATH=/usr/sbin:/usr/bin:/sbin:/bin command -v visudo >/dev/null ||
  sb_fail "visudo (the sudo package) is needed"
# Wrappers that record the calls, then run the real programs.
for p in useradd usermod groupadd chpasswd chage visudo; do
  real=$(PATH=/usr/sbin:/usr/bin:/sbin:/bin command -v $p)
  cat > "$SB/stubs/$p" <<STUB
#!/bin/bash
printf "%s %s\\n" "$p" "\$*" >> "$SB/log/programs"
exec $real "\$@"
STUB
  chmod 755 "$SB/stubs/$p"
done
sb_stub systemctl
cat > "$SB/net.sh" <<EOF
#!/bin/sh
echo ran > "$SB/log/network"
EOF
chmod 755 "$SB/net.sh"
cat > "$SB/conf.yaml" <<EOF
network: {backend: custom, custom-backend: "$SB/net.sh"}
system: {backend: none}
user: {default-user: "3999999999"}
EOF
export KEY_ROOT="ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIMmYGvOH5GBpYyb0zyWzVQ5QlJ0Z3p0SBwVvN0U6uEWt root@admin"
export KEY_ALICE="ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBKd2uhzvPaNkeb34jgp4v1AoN8j7pz6WdpRQXxSyGQp alice@laptop"
# "secret", hashed with: openssl passwd -6 -salt bootwright secret
export HASH='$6$bootwright$7BOvrmBNtzTylqrVOSBpOSgkQm0fHQ2dYcXLqGws3f/T.TUt71cELu6IKk7dvkuydnyDlOgkSEoXn4buZ8UYV.'

sb_run '
set -u
# root'"'"'s keys go to /root: a tmpfs of the sandbox, never the machine'"'"'s own.
mount -t tmpfs -o mode=0700 tmpfs /root
programs() { cat "$SB/log/programs" 2>/dev/null; rm -f "$SB/log/programs"; }

# ---- A users list of three.
cat > "$SB/seed/user-data" <<EOF
#cloud-config
users:
  - name: root
    ssh_authorized_keys: ["$KEY_ROOT"]
  - name: alice
    groups: adm, bw-devs
    sudo: ALL=(ALL) NOPASSWD:ALL
    shell: /bin/bash
    ssh-authorized-keys: ["$KEY_ALICE"]
  - name: bob
    passwd: $HASH
EOF
bw -config "$SB/conf.yaml" -stage boot
expect_eq "three accounts ($err)" "$rc" 0
expect_file /root/.ssh/authorized_keys "$KEY_ROOT
"
expect_file /home/alice/.ssh/authorized_keys "$KEY_ALICE
"
expect_eq "alice" "$(getent passwd alice | cut -d: -f1,7)" "alice:/bin/bash"
expect_eq "alice groups" "$(id -nG alice | tr " " "\n" | grep -E "^(adm|bw-devs)$" | sort)" "adm
bw-devs"
expect_file /etc/sudoers.d/90-bootwright "# Written by bootwright from the seed'"'"'s accounts; replaced whole when they change.
alice ALL=(ALL) NOPASSWD:ALL
"
expect_mode /etc/sudoers.d/90-bootwright 440
visudo -cq >/dev/null || sb_fail "the sudoers files do not parse"
expect_eq "bob locked" "$(getent shadow bob | cut -d: -f2)" "!$HASH"
expect_eq "root locked, its keys kept" "$(getent shadow root | cut -d: -f2 | cut -c1)" "!"
expect_eq "the network ran" "$(cat "$SB/log/network")" ran
programs > "$SB/first"
grep -q "^useradd -m -s /bin/bash alice$" "$SB/first" || sb_fail "useradd for alice: $(cat "$SB/first")"
grep -q "^groupadd bw-devs$" "$SB/first" || sb_fail "groupadd: $(cat "$SB/first")"

# The same seed again: nothing runs, nothing changes.
sum=$(cat /etc/passwd /etc/shadow /etc/group /etc/sudoers.d/90-bootwright | md5sum)
bw -config "$SB/conf.yaml" -stage boot
expect_eq "second pass ($err)" "$rc" 0
expect_eq "programs of the second pass" "$(programs)" ""
expect_eq "files of the second pass" "$(cat /etc/passwd /etc/shadow /etc/group /etc/sudoers.d/90-bootwright | md5sum)" "$sum"

# ---- Clear-text passwords: hashed before anything sees them.
rm -f /var/lib/bootwright/cloud-init-data.yaml
cat > "$SB/seed/user-data" <<EOF
#cloud-config
user: carol
password: CarolClear1
users:
  - default
  - name: dave
    plain_text_passwd: DaveClear2
    lock_passwd: false
chpasswd:
  expire: false
  list: |
    root:RootClear3
ssh_pwauth: true
EOF
bw -config "$SB/conf.yaml" -stage boot
expect_eq "clear text ($err)" "$rc" 0
for who in carol dave root; do
  hash=$(getent shadow $who | cut -d: -f2)
  [[ "$hash" == \$y\$* ]] || sb_fail "$who: not a yescrypt hash: $hash"
  expect_eq "$who not expired" "$(getent shadow $who | cut -d: -f3)" "$(( $(date +%s) / 86400 ))"
done
expect_eq "carol in sudo" "$(id -nG carol | tr " " "\n" | grep -x sudo)" sudo
expect_file /etc/ssh/sshd_config.d/00-bootwright.conf "# Written by bootwright from the seed'"'"'s ssh_pwauth.
PasswordAuthentication yes
"
expect_eq "ssh server reloaded" "$(cat "$SB/log/systemctl.args")" "try-reload-or-restart ssh.service"
programs > "$SB/clear"
for secret in CarolClear1 DaveClear2 RootClear3; do
  # Every file a pass may write, and the sandbox'"'"'s own but for the seed
  # and this script.
  if grep -rlF "$secret" /etc /var/lib/bootwright /home /run /var/log /root "$SB" \
       2>/dev/null | grep -v -e "^$SB/seed/" -e "^$SB/inner.sh$"; then
    sb_fail "$secret is in a file"
  fi
  case "$out$err" in *"$secret"*) sb_fail "$secret in the output" ;; esac
done
# The next pass keeps every hash: the state records the same bytes.
state=$(cat /var/lib/bootwright/cloud-init-data.yaml)
bw -config "$SB/conf.yaml" -stage boot
expect_eq "clear text again ($err)" "$rc" 0
expect_eq "programs with the same clear text" "$(programs)" ""
expect_eq "state with the same clear text" "$(cat /var/lib/bootwright/cloud-init-data.yaml)" "$state"

# expire left to its default: the password must be changed at first login.
sed -i "/expire: false/d" "$SB/seed/user-data"
sed -i "s/DaveClear2/DaveClear4/" "$SB/seed/user-data"
bw -config "$SB/conf.yaml" -stage boot
expect_eq "expiring ($err)" "$rc" 0
expect_eq "dave expired" "$(getent shadow dave | cut -d: -f3)" 0
expect_eq "programs of the change" "$(programs | sed "s/dave:.*/dave:HASH/")" "chpasswd -e
chage -d 0 dave"

# ---- The missing default user: a seed that asks nothing of an account.
rm -f /var/lib/bootwright/cloud-init-data.yaml "$SB/log/network"
printf "#cloud-config\nfqdn: nobody.example.org\nusers: [default]\n" > "$SB/seed/user-data"
bw -config "$SB/conf.yaml" -stage boot
expect_eq "nothing asked ($err)" "$rc $err" "0 "
expect_eq "the network after the mend" "$(cat "$SB/log/network")" ran
# One that asks something of it still fails.
printf "#cloud-config\nssh_authorized_keys: [\"%s\"]\n" "$KEY_ALICE" > "$SB/seed/user-data"
bw -config "$SB/conf.yaml" -stage boot
expect_eq "asked of a missing default user" "$err" "bootwright: user backend: resolving default-user uid 3999999999: user: unknown userid 3999999999"

# ---- Hostile sudo rules.
before=$(cat /etc/sudoers.d/90-bootwright)
programs >/dev/null
cat > "$SB/seed/user-data" <<EOF
#cloud-config
users:
  - name: mallory
    sudo: "ALL=(ALL) ALL\nALL ALL=(ALL) NOPASSWD:ALL"
EOF
bw -config "$SB/conf.yaml" -stage boot
expect_eq "rule of two lines" "$rc $err" "1 bootwright: user backend: user mallory: sudo rule 1 holds a line feed or another control character; a rule is one line"
expect_eq "nothing ran for it" "$(programs)" ""
getent passwd mallory >/dev/null && sb_fail "mallory was created"
expect_eq "sudoers kept" "$(cat /etc/sudoers.d/90-bootwright)" "$before"
# A rule visudo refuses never takes the old file'"'"'s place.
printf "#cloud-config\nusers:\n  - {name: alice, sudo: \"ALL=(ALL NOPASSWD ALL\"}\n" > "$SB/seed/user-data"
bw -config "$SB/conf.yaml" -stage boot
expect_eq "visudo refusal" "$rc" 1
case "$err" in "bootwright: user backend: sudo rules: visudo: exit status 1: "*) ;;
  *) sb_fail "visudo refusal: $err" ;; esac
expect_eq "sudoers kept after visudo" "$(cat /etc/sudoers.d/90-bootwright)" "$before"
expect_eq "no temporary file left" "$(ls -A /etc/sudoers.d)" "90-bootwright
README"
echo "accounts_test: ok"
'
