#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# bootwright custom network backend for images that use ifupdown instead of
# systemd-networkd. Writes one file per named interface into
# /etc/network/interfaces.d/ (Debian's /etc/network/interfaces sources that
# directory). The networking service brings the interfaces up when it starts
# after bootwright; later on, run "ifup -a" yourself.
#
#   network:
#     backend: custom
#     custom-backend: /usr/local/lib/bootwright/network.sh
#
# Every value comes from the configuration drive, and ifupdown runs some
# stanza options as shell commands, so anything that is not plainly a name, an
# address or a number is refused rather than written.
set -eu

dir=/etc/network/interfaces.d

fail() { echo "network.sh: $*" >&2; exit 1; }

# The names handed to these two are built from fixed words and a counter only.
isset() { eval "[ -n \"\${$1+x}\" ]"; }
var() { eval "printf '%s' \"\${$1-}\""; }

# check WHAT VALUE [EXTRA]: VALUE holds only the characters of names and
# addresses (and EXTRA, such as a blank for lists).
check() {
  case $2 in
    *[!A-Za-z0-9_.:/+${3-}-]*) fail "refusing $1 \"$2\": unexpected characters" ;;
  esac
}

# stanza NAME FAMILY PREFIX: the "iface" stanza of the subnet whose variables
# begin with PREFIX, for FAMILY inet or inet6.
stanza() {
  name=$1 family=$2 sp=$3
  type=$(var "${sp}_TYPE") address=$(var "${sp}_ADDRESS") cidr=$(var "${sp}_CIDR")
  netmask=$(var "${sp}_NETMASK") gateway=$(var "${sp}_GATEWAY")
  for v in "$type" "$address" "$cidr" "$netmask" "$gateway"; do
    check "a setting of $name" "$v"
  done
  case $type in
    dhcp | dhcp4 | dhcp6) method=dhcp ;;
    static | static6) method=static ;;
    manual) method=manual ;;
    *) echo "network.sh: $name: ignoring subnet type \"$type\"" >&2; return 0 ;;
  esac
  echo "iface $name $family $method"
  if [ "$method" = static ]; then
    [ -n "$address" ] || fail "$name: static subnet without an address"
    if [ -z "$netmask" ]; then
      [ "$family" = inet6 ] && cidr=64 || cidr=32
    fi
    [ -n "$cidr" ] || fail "$name: unreadable netmask \"$netmask\""
    echo "    address $address/$cidr"
    [ -z "$gateway" ] || echo "    gateway $gateway"
  fi
  # The resolver settings go with the first stanza (read by resolvconf).
  if [ -z "$dns_done" ]; then
    [ -z "$CI_DNS_SERVERS" ] || echo "    dns-nameservers $CI_DNS_SERVERS"
    [ -z "$CI_DNS_SEARCH" ] || echo "    dns-search $CI_DNS_SEARCH"
    dns_done=1
  fi
}

: "${CI_DNS_SERVERS=}" "${CI_DNS_SEARCH=}"
check "name servers" "$CI_DNS_SERVERS" " "
check "search domains" "$CI_DNS_SEARCH" " "

# The files are made in a scratch directory first, so that a refused value
# leaves the previous configuration as it was.
new=$(mktemp -d)
trap 'rm -rf "$new"' EXIT

dns_done=
n=0
while isset "CI_INTERFACE_${n}_MAC_ADDRESS"; do
  p=CI_INTERFACE_$n
  n=$((n + 1))
  name=$(var "${p}_NAME") mac=$(var "${p}_MAC_ADDRESS")
  # An interface of a version 2 document matched by name, not MAC address.
  if [ -z "$name" ] && isset "${p}_MATCH_NAME"; then
    name=$(var "${p}_MATCH_NAME")
    case $name in
      *[][*?]*)
        echo "network.sh: ignoring the interfaces matched by \"$name\": ifupdown takes no patterns" >&2
        continue ;;
    esac
  fi
  check "interface name" "$name"
  check "MAC address" "$mac"
  case $name in
    '' | .* | -* | */*)
      echo "network.sh: ignoring interface \"$mac\" without a usable name" >&2
      continue ;;
  esac
  [ "${#name}" -le 15 ] || fail "interface name \"$name\" is longer than 15 characters"
  {
    echo "# Written by bootwright's network script on every boot; edits are lost."
    [ -z "$mac" ] || echo "# MAC address $mac"
    echo "auto $name"
    if isset "${p}_IPV4_TYPE"; then stanza "$name" inet "${p}_IPV4"; fi
    if isset "${p}_IPV6_TYPE"; then stanza "$name" inet6 "${p}_IPV6"; fi
  } > "$new/bootwright-$name"
done

# Each run describes the whole configuration: drop what an earlier run wrote.
mkdir -p "$dir"
rm -f "$dir"/bootwright-*
for f in "$new"/bootwright-*; do
  [ -e "$f" ] || continue
  cat "$f" > "$dir/${f##*/}"
done
