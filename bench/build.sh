# SPDX-License-Identifier: Apache-2.0
# Sourced by bench/pass.sh and bench/micro.sh: bench_build TARGET... installs
# what is missing, configures build-bench/ as the package is built (Debian's
# build flags, hardening included) when it holds no build yet, and builds
# the targets. Sets $build to the build directory.
bench_build() {
  local src
  src=$(pwd)
  bash scripts/deps.sh >&2
  build=build-bench
  if [ ! -f "$build/CMakeCache.txt" ]; then
    DEB_BUILD_MAINT_OPTIONS=hardening=+all cmake -S "$src" -B "$build" \
      -DCMAKE_BUILD_TYPE=None -DBOOTWRIGHT_BENCHMARKS=ON \
      -DCMAKE_CXX_FLAGS="$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
      -DCMAKE_EXE_LINKER_FLAGS="$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS)" >&2
  fi
  cmake --build "$build" --target "$@" -j"$(nproc)" >&2
}
