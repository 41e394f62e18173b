#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Test guest only: once the boot is over, writes what the host cannot read
# from the disk afterwards (the live state of units, links, routes and the
# resolver) to the console, one "BWVM" line each, then powers the machine off.
# The host reads the rest (files, the journal) from the disk image.

# The boot is over when no job is left; this unit is Type=simple, so its own
# start job is done already. Bounded, so that a stuck job still ends the boot.
timeout 300 systemctl is-system-running --wait >/dev/null 2>&1

say() { printf 'BWVM %s\n' "$*"; }
each() { tag=$1; shift; "$@" 2>&1 | while IFS= read -r l; do say "$tag $l"; done; }

say begin
state=$(systemctl is-system-running 2>&1)
say system-state "$state"
# The boot's times, in microseconds of CLOCK_MONOTONIC: the manager's (user
# space started, boot finished), then one line per unit, its properties as
# NAME=VALUE (a target has no ExecMain ones; 0 is never).
say time manager $(systemctl show -p UserspaceTimestampMonotonic -p FinishTimestampMonotonic)
systemctl show -p Id -p ActiveState -p InactiveExitTimestampMonotonic \
  -p ActiveEnterTimestampMonotonic -p ExecMainStartTimestampMonotonic \
  -p ExecMainExitTimestampMonotonic \
  multi-user.target network-online.target systemd-networkd.service \
  systemd-networkd-wait-online.service bootwright-boot.service bootwright-final.service \
  systemd-user-sessions.service systemd-udevd.service systemd-udev-trigger.service \
  systemd-udevd-control.socket systemd-udevd-kernel.socket network-pre.target |
  awk 'BEGIN { RS = "" } { gsub(/\n/, " "); print "BWVM time " $0 }'
# When the test network's address appeared (bwvm-addr.service), in seconds.
[ -s /run/bwvm-addr ] && say addr-time "$(cat /run/bwvm-addr)"
# The benchmark (bench/boot.sh) needs nothing more: the machine goes down at
# once.
if grep -qw bwvm.report=times /proc/cmdline; then
  say end
  systemctl poweroff --no-block
  exit 0
fi
say exec-pre "$(systemctl show -P ExecStartPre bootwright-boot.service)$(systemctl show -P ExecStartPost bootwright-boot.service)"
say after multi-user.target $(systemctl show -P After multi-user.target)
# What went wrong first, while there is time.
[ "$state" = running ] ||
  each journal journalctl -b --no-pager -o short-monotonic -n 30 \
    -u bootwright-boot.service -u bootwright-final.service
for u in bootwright-boot.service bootwright-final.service systemd-networkd.service \
         systemd-networkd-wait-online.service systemd-resolved.service; do
  say unit "$u" "$(systemctl show -P ActiveState "$u")" "$(systemctl show -P SubState "$u")" \
    "$(systemctl show -P Result "$u")"
  say unit-time "$u" "$(systemctl show -P InactiveExitTimestampMonotonic "$u")" \
    "$(systemctl show -P ActiveEnterTimestampMonotonic "$u")"
done
each status systemctl status --no-pager --lines=0 bootwright-boot.service bootwright-final.service
say hostname "$(hostname)"
# Logins to the seed's account carl over SSH, with its key (and sudo without
# a password), then with its password.
if [ -s /root/bwvm-key ] && getent passwd carl >/dev/null; then
  ssh_opts="-F /dev/null -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR
    -o ConnectTimeout=30"
  say ssh-key "$(timeout 90 ssh $ssh_opts -i /root/bwvm-key -o BatchMode=yes \
    -o PasswordAuthentication=no carl@127.0.0.1 'id -un; sudo -n true && echo sudo-ok' \
    </dev/null 2>&1 | tr '\n' ' ')"
  say ssh-password "$(SSH_ASKPASS=/usr/local/sbin/bwvm-askpass SSH_ASKPASS_REQUIRE=force \
    DISPLAY=none timeout 90 ssh $ssh_opts -o PubkeyAuthentication=no \
    -o PreferredAuthentications=password -o NumberOfPasswordPrompts=1 carl@127.0.0.1 'id -un' \
    </dev/null 2>&1 | tr '\n' ' ')"
  say sshd-pwauth "$(sshd -T 2>/dev/null | grep -i '^passwordauthentication')"
fi
each addr ip -o -4 addr show
each link ip -o link show
each route ip -4 route show
each dns resolvectl dns
each domain resolvectl domain
each dummy dpkg-query -W -f '${Package} ${Version}\n' bwvm-dummy
each failed systemctl --failed --no-legend --plain
each audit dpkg --audit
say before bootwright-boot.service $(systemctl show -P Before bootwright-boot.service)
each chain systemd-analyze critical-chain --no-pager bootwright-boot.service systemd-networkd.service
each blame systemd-analyze blame
each time systemd-analyze time
say end
systemctl poweroff --no-block
