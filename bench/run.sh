#!/usr/bin/env bash
# Builds the benchmarks in Release and runs every one of them; each prints one
# line per figure, a ratio of the product's time to its floor measured side by
# side in the same run (median of the rounds).
#
#   bench/run.sh [--rounds N] [--pin CPU] [--only NAME]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=7
pin=""
only=""
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --pin) pin=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    *) echo "usage: bench/run.sh [--rounds N] [--pin CPU] [--only NAME]" >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh
dir=build-bench
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" --target zorbel_benchmarks -j "${BENCH_JOBS:-$(nproc)}" >/dev/null

runner=()
[ -n "$pin" ] && runner=(taskset -c "$pin")
export QT_QPA_PLATFORM=offscreen
for program in "$dir"/bench/bin/bench_*; do
  [ -x "$program" ] || continue
  name=${program##*/bench_}
  [ -z "$only" ] || [ "$name" = "$only" ] || continue
  "${runner[@]}" "$program" --rounds "$rounds"
done
