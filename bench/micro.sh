#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The micro-benchmarks (bench/micro, Google Benchmark), built with Debian's
# build flags as the package is. Arguments go to the benchmark binary, e.g.
#   bash bench/micro.sh --benchmark_filter=Render
# Exits with status 1 when a family grows faster than linear.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/build.sh
bench_build bootwright_bench
exec "$build/bench/bootwright_bench" "$@"
