#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the Debian packages that building and testing need, when missing,
# and those named as arguments.
set -euo pipefail
pkgs=(g++ cmake make pkg-config libyaml-dev libutf8proc-dev libarchive-dev zlib1g-dev
      libcrypt-dev googletest
      libgtest-dev libgmock-dev util-linux iproute2 passwd adduser hostname systemd
      genisoimage xorriso mtools dosfstools time fuse3 libfuse3-dev sudo
      dpkg-dev lintian mandoc man-db libbenchmark-dev
      clang-16 libclang-rt-16-dev "$@")
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
