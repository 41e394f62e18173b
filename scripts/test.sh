#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit and system
# tests, then the VM boot test (tests/vm/run.sh: the Debian package booted
# in a Debian 12 guest under QEMU, about 15 minutes; BOOTWRIGHT_SKIP_VM=1
# leaves it out). The VM test is bounded as a whole, so a hung guest cannot
# hang the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DBOOTWRIGHT_WERROR=ON >/dev/null
cmake --build build -j"$(nproc)"
(cd build && ctest --output-on-failure -j"$(nproc)")
if [ "${BOOTWRIGHT_SKIP_VM:-0}" != 1 ]; then
  timeout --kill-after=60 60m bash tests/vm/run.sh
fi
