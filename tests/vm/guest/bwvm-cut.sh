#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Test guest only (the power-cut boots of tests/vm/powercut.sh): installed in
# /usr/local/sbin under the name of one program that a pass runs, which puts
# it first on the pass's PATH. At its step it cuts the power: one line on the
# console, then sysrq "b", an immediate reset without syncing or unmounting
# anything (qemu runs with -no-reboot, so the guest stops there). Every other
# call runs the real program.
cut() {
  printf 'BWVM cut %s\n' "$1" >/dev/console
  echo b >/proc/sysrq-trigger
  sleep 60
}
name=${0##*/}
real() { PATH=/usr/sbin:/usr/bin:/sbin:/bin "$name" "$@"; }

case "$name $1" in
  "useradd "*)
    # The account made, nothing synced beyond what useradd syncs itself:
    # the cut falls while useradd runs, as far as the pass can tell.
    real "$@"
    cut "useradd $*: account made, useradd not yet returned"
    ;;
  "systemctl try-reload-or-restart")
    # The network's first call after resolved.conf is written: the unit
    # files and resolved.conf are in place, the network not yet told. (The
    # user step's reload of the SSH server runs on.)
    case " $* " in
      *" systemd-resolved.service "*)
        cut "systemctl $*: unit files and resolved.conf written, network not reloaded" ;;
    esac
    ;;
  "apt-get dist-upgrade")
    # The upgrade done by apt-get and dpkg, the pass not yet told: the final
    # stage has not recorded it. (A cut while dpkg itself runs leaves dpkg
    # interrupted, which the next apt-get refuses until "dpkg --configure
    # -a" has run; that is dpkg's own recovery, not the pass's.)
    real "$@"
    cut "apt-get $*: apt-get done, not yet returned"
    ;;
esac
exec env PATH=/usr/sbin:/usr/bin:/sbin:/bin "$name" "$@"
