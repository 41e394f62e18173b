#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs what is missing, builds, and runs every test: the unit and system
# tests; the same tests once more, built by clang with AddressSanitizer and
# UndefinedBehaviorSanitizer (the first report fails the test), and a short
# run of every fuzz target on its seed corpus; then the VM boot test
# (tests/vm/run.sh: the Debian package booted twelve times in a Debian 12
# guest under QEMU, then five power cuts each with the boot after it; then
# six times in a Debian 13 guest; the guests' root file systems are cached in
# /var/cache/bootwright-vm; BOOTWRIGHT_SKIP_VM=1 leaves it out).
# Each release's VM test is bounded as a whole, so a hung guest cannot hang
# the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DBOOTWRIGHT_WERROR=ON >/dev/null
cmake --build build -j"$(nproc)"
(cd build && ctest --output-on-failure -j"$(nproc)")

# The package test is left out: it builds the package in a tree of its own,
# without sanitizers, as the first run already did.
bash fuzz/run.sh --build
(cd build/san &&
  ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 BW_SLOWDOWN=5 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --output-on-failure -j"$(nproc)" -E '^system\.package_test$')
bash fuzz/run.sh --runs 2000

if [ "${BOOTWRIGHT_SKIP_VM:-0}" != 1 ]; then
  timeout --kill-after=60 45m bash tests/vm/run.sh --release 12
  timeout --kill-after=60 30m bash tests/vm/run.sh --release 13
fi
