#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# bootwright custom user backend: creates the account named by user-data's
# "user" with adduser when it is missing, sets its password from the crypt
# hash, and adds the SSH keys to ~/.ssh/authorized_keys, keeping the keys
# already there. Runs on every boot; each step is harmless to repeat.
#
#   user:
#     backend: custom
#     custom-backend: /usr/local/lib/bootwright/user.sh
set -eu

fail() { echo "user.sh: $*" >&2; exit 1; }

user=${CI_USER-}
if [ -z "$user" ]; then
  echo "user.sh: user-data names no user; nothing to do" >&2
  exit 0
fi
# The usual account name rules, so the name can go into commands and files.
case $user in
  *[!a-z0-9_-]* | [!a-z_]*) fail "refusing user name \"$user\"" ;;
esac
[ "${#user}" -le 32 ] || fail "user name \"$user\" is longer than 32 characters"

if ! getent passwd "$user" >/dev/null; then
  adduser --quiet --disabled-password --comment "" "$user"
fi

if [ -n "${CI_PASSWORD-}" ]; then
  # One line per account for chpasswd: a line break or colon in the hash
  # would set another account's password.
  case $CI_PASSWORD in
    *:* | *"
"*) fail "refusing the password hash of $user" ;;
  esac
  printf '%s:%s\n' "$user" "$CI_PASSWORD" | chpasswd -e
fi

if [ -n "${CI_SSH_AUTHORIZED_KEYS-}" ]; then
  home=$(getent passwd "$user" | cut -d: -f6)
  [ -d "$home" ] || fail "home directory \"$home\" of $user is missing"
  # The home directory belongs to the user, so the files in it are written
  # as the user: a link planted at ~/.ssh cannot send root's writes elsewhere.
  printf '%s\n' "$CI_SSH_AUTHORIZED_KEYS" |
    runuser -u "$user" -- sh -c '
      set -eu
      umask 077
      mkdir -p "$1/.ssh"
      keys="$1/.ssh/authorized_keys"
      touch "$keys"
      while IFS= read -r key; do
        [ -n "$key" ] || continue
        grep -qxF -- "$key" "$keys" || printf "%s\n" "$key" >> "$keys"
      done' sh "$home"
fi
