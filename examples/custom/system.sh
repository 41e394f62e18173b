#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# bootwright custom system backend. bootwright runs it with one request:
#   CI_FQDN=<name>          on the first boot: set the host name;
#   CI_PACKAGE_UPGRADE=true in the final stage until one run succeeds:
#                           upgrade every package;
#   CI_WRITE_FILES=<count>  write_files entries that are new or changed: each
#                           content is in the file CI_WRITE_FILE_<n>_CONTENT;
#   CI_PACKAGES=<names>     packages to install (CI_PACKAGE_UPDATE=true: the
#                           package lists first);
#   CI_RUNCMD=<count>       the commands, once per instance: CI_RUNCMD_<n>_SHELL
#                           (for sh -c), or CI_RUNCMD_<n>_ARGC and
#                           CI_RUNCMD_<n>_ARG_<i>.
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

# The names below are built from numbers alone; every value is expanded
# once, by the shell, never parsed as code.
if [ -n "${CI_WRITE_FILES-}" ]; then
  n=1
  while [ "$n" -le "$CI_WRITE_FILES" ]; do
    eval "path=\$CI_WRITE_FILE_${n}_PATH content=\$CI_WRITE_FILE_${n}_CONTENT"
    eval "owner=\$CI_WRITE_FILE_${n}_OWNER mode=\$CI_WRITE_FILE_${n}_PERMISSIONS"
    eval "append=\$CI_WRITE_FILE_${n}_APPEND"
    case $path in /*) ;; *) fail "refusing path \"$path\"" ;; esac
    dir=$(dirname -- "$path")
    mkdir -p -- "$dir"
    if [ "$append" = true ]; then
      cat -- "$content" >> "$path"
    else
      # A new file beside the old one, renamed over it.
      tmp=$(mktemp "$dir/.bootwright.XXXXXX")
      cat -- "$content" > "$tmp"
      chown -- "$owner" "$tmp"
      chmod -- "$mode" "$tmp"
      mv -f -- "$tmp" "$path"
    fi
    n=$((n + 1))
  done
fi

if [ -n "${CI_PACKAGES+set}" ]; then
  export DEBIAN_FRONTEND=noninteractive
  if [ "${CI_PACKAGE_UPDATE-}" = true ]; then apt-get update; fi
  # Names and versions as bootwright checked them: never an option.
  # shellcheck disable=SC2086
  if [ -n "$CI_PACKAGES" ]; then
    apt-get install -y -o Dpkg::Options::=--force-confdef \
      -o Dpkg::Options::=--force-confold $CI_PACKAGES
  fi
fi

if [ -n "${CI_RUNCMD-}" ]; then
  n=1 failed=0
  while [ "$n" -le "$CI_RUNCMD" ]; do
    eval "shell=\${CI_RUNCMD_${n}_SHELL+set}"
    if [ -n "$shell" ]; then
      eval "sh -c \"\$CI_RUNCMD_${n}_SHELL\"" </dev/null || failed=$n
    else
      eval "argc=\$CI_RUNCMD_${n}_ARGC"
      set --
      i=1
      while [ "$i" -le "$argc" ]; do
        eval "set -- \"\$@\" \"\$CI_RUNCMD_${n}_ARG_${i}\""
        i=$((i + 1))
      done
      "$@" </dev/null || failed=$n
    fi
    n=$((n + 1))
  done
  [ "$failed" = 0 ] || fail "runcmd entry $failed failed"
fi
