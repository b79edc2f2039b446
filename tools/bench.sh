#!/usr/bin/env bash
# Builds the benchmarks with optimisation and runs them all (or those whose name matches $1).
# Each benchmark measures its floor in the same run; compare the pairs it prints.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DNERITH_BUILD_APP_GTK=OFF >/dev/null
cmake --build build-bench -j "$(nproc)"
shopt -s nullglob
for b in build-bench/bench/bench_*; do
  [ -x "$b" ] || continue
  [ -z "${1:-}" ] || [[ "$(basename "$b")" == *"$1"* ]] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_counters_tabular=true
done
