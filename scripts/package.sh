#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian package bootwright_<version>_<arch>.deb.
#
#   bash scripts/package.sh [BUILD_DIR [OUT_DIR]]
#
# BUILD_DIR (default build-deb) is the package's own build tree: it is
# configured on every run with Debian's hardening build flags and without the
# tests, so a tree configured another way is never packaged as it is. Give
# it a directory of its own, not a test build. OUT_DIR (default BUILD_DIR)
# receives the package. The path of the package is printed on standard
# output. Installs what it needs (the build dependencies, dpkg-dev) when
# missing.
#
# The package is reproducible: file times in it are SOURCE_DATE_EPOCH, by
# default the time of the last commit, so two builds of one commit give the
# same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
build=${1:-build-deb}
out=${2:-$build}

bash scripts/deps.sh >&2
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$src" log -1 --format=%ct 2>/dev/null ||
                      stat -c %Y "$src/CMakeLists.txt")
fi
export SOURCE_DATE_EPOCH
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# CMAKE_BUILD_TYPE=None: the optimisation and debug flags come from
# dpkg-buildflags alone; the package's binary is stripped.
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_INSTALL_PREFIX=/usr \
  -DBUILD_TESTING=OFF -DBOOTWRIGHT_BENCHMARKS=OFF \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >&2
cmake --build "$build" --target bootwright bootwright-seed bootwright_docs -j"$(nproc)" >&2
mkdir -p "$out"
out=$(cd "$out" && pwd)
(cd "$build" && cpack -G DEB -B "$out" >&2)
rm -rf "$out/_CPack_Packages"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
deb=$out/bootwright_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { echo "package.sh: $deb was not built" >&2; exit 1; }
echo "$deb"
