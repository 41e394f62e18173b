#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The pass driver's order and stages, seen through one recording script that
# serves all three families: which steps run in which stage, the first-run
# flag, the upgrade-once rule, nothing saved on failure, and the drive always
# released.
set -euo pipefail
source "$(dirname "$0")/sandbox.sh"
sb_init
cat > "$SB/record" <<'EOF2'
#!/bin/sh
echo "$CI_BACKEND${CI_FQDN:+ fqdn=$CI_FQDN}${CI_PACKAGE_UPGRADE:+ upgrade}" >> "$SB/log/steps"
[ -f "$SB/conf/fail-$CI_BACKEND" ] && exit 3
[ -z "$NOTIFY_SOCKET" ] || echo "$NOTIFY_SOCKET" >> "$SB/log/notify-leaked"
exit 0
EOF2
chmod 755 "$SB/record"
# The service manager's side of NOTIFY_SOCKET: the first message on
# $SB/notify goes to $SB/log/notify; none within 10 s, no file.
cat > "$SB/listen" <<'EOF2'
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
s.settimeout(10)
message = s.recv(64)
with open(sys.argv[2], "wb") as f:
    f.write(message)
EOF2
# umount, recording what the service manager had been told when it began.
cat > "$SB/umount-notified" <<'EOF2'
#!/bin/sh
for _ in $(seq 50); do [ -s "$SB/log/notify" ] && break; sleep 0.1; done
cat "$SB/log/notify" > "$SB/log/notify-at-umount" 2>/dev/null
exec /usr/bin/umount "$@"
EOF2
chmod 755 "$SB/umount-notified"
cat > "$SB/custom.yaml" <<EOF2
network: {backend: custom, custom-backend: $SB/record}
system: {backend: custom, custom-backend: $SB/record}
user: {backend: custom, custom-backend: $SB/record}
EOF2
printf '#cloud-config\nfqdn: h.example\npackage_upgrade: yes\n' > "$SB/seed/user-data"

sb_run '
state=/var/lib/bootwright/cloud-init-data.yaml
steps() { cat "$SB/log/steps" 2>/dev/null; rm -f "$SB/log/steps"; }
pass() { bw -config "$SB/custom.yaml" "$@"; }
no_mounts() { expect_eq "mount points left" "$(ls "$TMPDIR")" ""; }

pass
expect_eq "first pass status ($err)" "$rc" 0
expect_eq "first pass order" "$(steps)" "system fqdn=h.example
user
network
system upgrade"
grep -qx "package_upgrade_applied: true" $state || { echo "FAIL: upgrade not recorded" >&2; exit 1; }
no_mounts

pass -stage boot
expect_eq "later boot" "$(steps)" "user
network"
pass -stage final
expect_eq "later final: upgrade already applied" "$(steps)" ""

# A first pass that runs only the final stage records the data; the host
# name is then never applied.
rm $state
pass -stage final
expect_eq "final first" "$(steps)" "system upgrade"
pass -stage boot
expect_eq "boot after final" "$(steps)" "user
network"

# A failing step ends the pass: nothing after it runs, nothing is saved, the
# drive is released, and the next pass starts from the same state.
rm $state
touch "$SB/conf/fail-user"
pass
expect_eq "failing user status" "$rc" 1
expect_eq "failing user message" "$err" "bootwright: user backend: running custom user backend $SB/record: exit status 3"
expect_eq "failing user order" "$(steps)" "system fqdn=h.example
user"
[ ! -e $state ] || { echo "FAIL: state saved after a failure" >&2; exit 1; }
no_mounts
rm "$SB/conf/fail-user"
touch "$SB/conf/fail-system"
pass -stage boot
expect_eq "still a first pass" "$(steps)" "system fqdn=h.example"
expect_eq "failing system message" "$err" "bootwright: system backend: running custom system backend $SB/record: exit status 3"
rm "$SB/conf/fail-system"
pass -stage boot
steps >/dev/null
grep -qx "package_upgrade_applied: false" $state || { echo "FAIL: boot stage set the upgrade flag" >&2; exit 1; }
touch "$SB/conf/fail-system"
pass -stage final
expect_eq "failed upgrade status" "$rc" 1
grep -qx "package_upgrade_applied: false" $state || { echo "FAIL: failed upgrade recorded" >&2; exit 1; }
rm "$SB/conf/fail-system"
pass -stage final
expect_eq "upgrade retried" "$(steps)" "system upgrade
system upgrade"
grep -qx "package_upgrade_applied: true" $state || { echo "FAIL: retried upgrade not recorded" >&2; exit 1; }

# A boot stage run by its unit (BOOTWRIGHT_FINAL_UNIT set) starts the final
# stage when an upgrade is due, unless it is masked; by hand, or with
# nothing due, it starts nothing.
sb_stub systemctl
calls() { cat "$SB/log/systemctl.args" 2>/dev/null; rm -f "$SB/log/systemctl.args"; }
rm $state
pass -stage boot
steps >/dev/null
expect_eq "by hand: no unit started" "$(calls)" ""
rm $state
BOOTWRIGHT_FINAL_UNIT=bootwright-final.service pass -stage boot
steps >/dev/null
expect_eq "upgrade due: the final stage started" "$(calls)" "is-enabled -- bootwright-final.service systemd-networkd-wait-online.service
start --no-block -- network-online.target bootwright-final.service"
printf "masked\ndisabled\n" > "$SB/conf/systemctl.out"
BOOTWRIGHT_FINAL_UNIT=bootwright-final.service pass -stage boot
expect_eq "masked: asked, not started" "$(calls)" "is-enabled -- bootwright-final.service systemd-networkd-wait-online.service"
rm "$SB/conf/systemctl.out"
BOOTWRIGHT_FINAL_UNIT=bootwright-final.service pass -stage final
BOOTWRIGHT_FINAL_UNIT=bootwright-final.service pass -stage boot
BOOTWRIGHT_FINAL_UNIT=bootwright-final.service pass
steps >/dev/null
expect_eq "upgrade applied, or not a boot stage: nothing started" "$(calls)" ""

# The none kind never counts an upgrade as applied.
rm $state
sed "s/^system: .*/system: {backend: none}/" "$SB/custom.yaml" > "$SB/none-system.yaml"
bw -config "$SB/none-system.yaml"
expect_eq "none system status" "$rc" 0
expect_eq "none system steps" "$(steps)" "user
network"
grep -qx "package_upgrade_applied: false" $state || { echo "FAIL: none applied the upgrade" >&2; exit 1; }

# A drive that cannot be mounted fails the pass instead of counting as absent.
remove_seed
touch "$SB/not-a-filesystem"
present_device sr0 "$SB/not-a-filesystem"
pass
expect_eq "unmountable status" "$rc" 1
expect_eq "unmountable message" "$err" "bootwright: loading cloud-init data: mounting /dev/sr0: vfat: Invalid argument: "
no_mounts

# Seed images of both kinds are read.
remove_seed
for kind in iso vfat; do
  sb_seed_image $kind
  present_seed
  rm -f $state
  pass -stage boot
  expect_eq "$kind image status ($err)" "$rc" 0
  expect_eq "$kind image steps" "$(steps)" "system fqdn=h.example
user
network"
  no_mounts
done

# Started by its unit (Type=notify), the boot stage tells the service manager
# that it is ready once its state is saved, before the drive is released, and
# also when there is no drive. A failed pass tells nothing. No program that
# the pass runs sees the socket.
cp "$SB/umount-notified" "$SB/stubs/umount"
listen() {
  rm -f "$SB/notify" "$SB/log/notify" "$SB/log/notify-at-umount"
  python3 "$SB/listen" "$SB/notify" "$SB/log/notify" &
  listener=$!
  for _ in $(seq 100); do [ -S "$SB/notify" ] && return; sleep 0.1; done
}
told() { cat "$SB/log/notify" 2>/dev/null || echo "(nothing)"; }
rm $state
listen
NOTIFY_SOCKET=$SB/notify pass -stage boot
wait $listener
expect_eq "notified status ($err)" "$rc" 0
expect_eq "told after the pass" "$(told)" "READY=1"
expect_eq "told before the release" "$(cat "$SB/log/notify-at-umount")" "READY=1"
expect_eq "steps of the notified pass" "$(steps)" "system fqdn=h.example
user
network"
expect_eq "socket seen by a program" "$(cat "$SB/log/notify-leaked" 2>/dev/null)" ""
no_mounts
remove_seed
listen
NOTIFY_SOCKET=$SB/notify pass -stage boot
wait $listener
expect_eq "no drive: told" "$(told)" "READY=1"
sb_seed_image iso
present_seed
rm $state
touch "$SB/conf/fail-user"
listen
NOTIFY_SOCKET=$SB/notify pass -stage boot
kill $listener; wait $listener || true
expect_eq "failed pass status" "$rc" 1
expect_eq "failed pass: told nothing" "$(told)" "(nothing)"
rm "$SB/conf/fail-user" "$SB/stubs/umount"
steps >/dev/null
no_mounts
echo "stages_test: ok"
'
