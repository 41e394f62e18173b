#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Test guest only: notes when the test network's address (192.0.2.x) first
# appears on an interface, in seconds since the kernel started (the clock of
# systemd's monotonic timestamps), in /run/bwvm-addr for the report.
ip -o -4 monitor address | while read -r line; do
  case $line in
  *" inet 192.0.2."*)
    read -r up _ </proc/uptime
    echo "$up" >/run/bwvm-addr
    exit 0
    ;;
  esac
done
