#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the fuzz targets (clang 16, ASan and UBSan, in build/san) and runs
# every one of them.
#
#   bash fuzz/run.sh SECONDS    all targets at once, each for SECONDS; the
#                               inputs they find are kept in build/san/corpus/
#   bash fuzz/run.sh --runs N   one target after the other: its seed corpus,
#                               then N inputs from a fixed random seed (the
#                               short run that scripts/test.sh makes)
#   bash fuzz/run.sh --build    only build: everything in build/san, the
#                               unit tests and the command included
#
# TARGETS="yaml keys" runs only those. A crash, a memory error, undefined
# behaviour, a broken property, a hang (-timeout) or memory beyond the limit
# stops that target and fails the run; the input is kept under
# build/san/findings/NAME/ and the target's output under build/san/logs/.
# Replay one with: build/san/fuzz/fuzz_NAME FILE
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: bash fuzz/run.sh SECONDS | --runs N | --build" >&2; exit 2; }
mode=time limit=
case ${1:-} in
  --runs) mode=runs limit=${2:-} ;;
  --build) mode=build limit=0 ;;
  *) limit=${1:-} ;;
esac
[[ "$limit" =~ ^[0-9]+$ ]] || usage

build=build/san
all=(yaml userdata network state config resolved hosts prefix flags keys image volume)
read -ra targets <<<"${TARGETS:-${all[*]}}"

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$PWD"
fi
# No benchmarks here: their tools link statically, which the sanitizer
# runtime does not support, and timing a sanitized build measures nothing.
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++-16 -DBOOTWRIGHT_FUZZ=ON \
  -DBOOTWRIGHT_BENCHMARKS=OFF "${launcher[@]}" >/dev/null
if [ "$mode" = build ]; then
  exec cmake --build "$build" -j"$(nproc)"
fi
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/#/fuzz_}" >/dev/null

# The targets that work on files do so under TMPDIR: a tmpfs, so that the
# fsyncs of the code under test cost nothing.
scratch=$(mktemp -d /dev/shm/bw-fuzz.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
export TMPDIR=$scratch
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:allocator_may_return_null=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
for s in llvm-symbolizer-16 llvm-symbolizer; do
  if command -v "$s" >/dev/null; then export ASAN_SYMBOLIZER_PATH=$(command -v "$s"); break; fi
done

common=(-rss_limit_mb=1024 -malloc_limit_mb=512 -timeout=10 -print_final_stats=1)
# The longest input of a target: 8 KiB, but 64 KiB for whole seed images.
max_len() { if [ "$1" = image ]; then echo 65536; else echo 8192; fi; }
mkdir -p "$build/logs"
run_one() {
  local t=$1 corpus findings=$build/findings/$1
  mkdir -p "$findings"
  if [ "$mode" = time ]; then
    corpus=$build/corpus/$t
    mkdir -p "$corpus"
    "$build/fuzz/fuzz_$t" "${common[@]}" -max_len="$(max_len "$t")" -max_total_time="$limit" \
      -artifact_prefix="$findings/" "$corpus" "fuzz/corpus/$t"
  else
    corpus=$scratch/corpus-$t
    mkdir -p "$corpus"
    "$build/fuzz/fuzz_$t" "${common[@]}" -max_len="$(max_len "$t")" -runs="$limit" -seed=1 \
      -artifact_prefix="$findings/" "$corpus" "fuzz/corpus/$t"
  fi
}

# One line per target: executions, coverage (edges and features), peak RSS.
report() {
  local t=$1 status=$2 log=$build/logs/$1.log execs rss cov
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1)
  printf '%-9s %-6s execs %-10s %-20s peak RSS %s MB\n' "$t" "$status" \
    "${execs:-?}" "${cov:-cov: ?}" "${rss:-?}"
}

failed=()
if [ "$mode" = time ]; then
  declare -A pids
  for t in "${targets[@]}"; do
    run_one "$t" > "$build/logs/$t.log" 2>&1 &
    pids[$t]=$!
  done
  for t in "${targets[@]}"; do
    if wait "${pids[$t]}"; then report "$t" ok; else report "$t" FAILED; failed+=("$t"); fi
  done
else
  for t in "${targets[@]}"; do
    if run_one "$t" > "$build/logs/$t.log" 2>&1; then report "$t" ok
    else report "$t" FAILED; failed+=("$t"); fi
  done
fi
if ((${#failed[@]})); then
  for t in "${failed[@]}"; do
    echo "--- $t ($build/logs/$t.log)" >&2
    grep -E -A12 'property violated|ERROR: |SUMMARY|runtime error' "$build/logs/$t.log" | head -40 >&2
  done
  exit 1
fi
