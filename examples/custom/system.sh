#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# bootwright custom system backend. bootwright runs it twice at most:
#   CI_FQDN=<name>          on the first boot: set the host name;
#   CI_PACKAGE_UPGRADE=true in the final stage until one run succeeds:
#                           upgrade every package.
# The host name goes through hostnamectl when systemd-hostnamed answers, else
# into the files directly: /etc/hostname holds the full name, the 127.0.1.1
# line of /etc/hosts maps the full and the short name, and the running host
# name becomes the short name.
#
#   system:
#     backend: custom
#     custom-backend: /usr/local/lib/bootwright/system.sh
set -eu

fail() { echo "system.sh: $*" >&2; exit 1; }

set_hosts_line() {
  line=$1
  # Rewritten in place, so the file keeps its mode, owner and any link.
  new=$(mktemp)
  if grep -q '^127\.0\.1\.1[[:space:]]' /etc/hosts 2>/dev/null; then
    awk -v line="$line" '
      /^127\.0\.1\.1[ \t]/ { if (!done) print line; done = 1; next }
      { print }' /etc/hosts > "$new"
  else
    { cat /etc/hosts 2>/dev/null || true; printf '%s\n' "$line"; } > "$new"
  fi
  cat "$new" > /etc/hosts
  rm -f "$new"
}

if [ -n "${CI_FQDN-}" ]; then
  fqdn=${CI_FQDN%.}
  short=${fqdn%%.*}
  # A host name is letters, digits and hyphens in dot-separated labels.
  case $fqdn in
    '' | *[!A-Za-z0-9.-]* | .* | *..* | -* | *.-* | *-.* | *-)
      fail "refusing host name \"$CI_FQDN\"" ;;
  esac
  [ "${#fqdn}" -le 253 ] || fail "host name \"$CI_FQDN\" is too long"
  [ "${#short}" -le 63 ] || fail "host name label \"$short\" is too long"

  if command -v hostnamectl >/dev/null 2>&1 &&
     hostnamectl set-hostname --static "$fqdn" 2>/dev/null; then
    hostnamectl set-hostname --transient "$short"
  else
    echo "system.sh: hostnamectl unavailable, writing the files" >&2
    printf '%s\n' "$fqdn" > /etc/hostname
    hostname "$short"
  fi
  if [ "$short" = "$fqdn" ]; then
    set_hosts_line "$(printf '127.0.1.1\t%s' "$fqdn")"
  else
    set_hosts_line "$(printf '127.0.1.1\t%s %s' "$fqdn" "$short")"
  fi
fi

if [ "${CI_PACKAGE_UPGRADE-}" = true ]; then
  if command -v apt-get >/dev/null 2>&1; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get -y -o Dpkg::Options::=--force-confdef \
      -o Dpkg::Options::=--force-confold dist-upgrade
  elif command -v dnf >/dev/null 2>&1; then
    dnf -y upgrade
  else
    # Nothing to upgrade with; a success keeps bootwright from asking again.
    echo "system.sh: no apt-get or dnf; skipping the package upgrade" >&2
  fi
fi
