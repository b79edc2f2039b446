#!/usr/bin/env bash
# Builds the benchmarks with optimisation and runs them all (or those whose name matches $1).
# Each benchmark measures its floor in the same run; compare the pairs it prints. Every goal a benchmark
# prints is judged (a goal of time on the median of rounds that alternate work and floor, bench/rondas.h):
# a benchmark that ends with a failure (a case that stopped, or a goal missed) does not stop the others: they
# are named at the end, and the status is then 1. bench_library_search also runs its searches of a process
# one after another (`--sucesivas`, this build alone).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DNERITH_BUILD_APP=OFF >/dev/null
cmake --build build-bench -j "$(nproc)"
shopt -s nullglob
fallidos=()
for b in build-bench/bench/bench_*; do
  [ -x "$b" ] || continue
  [ -z "${1:-}" ] || [[ "$(basename "$b")" == *"$1"* ]] || continue
  echo "== $(basename "$b")"
  estado=0
  "$b" --benchmark_counters_tabular=true || estado=$?
  [ $estado -eq 0 ] || fallidos+=("$(basename "$b") (status $estado)")
  if [ "$(basename "$b")" = bench_library_search ]; then
    echo "== bench_library_search --sucesivas"
    estado=0
    "$b" --sucesivas || estado=$?
    [ $estado -eq 0 ] || fallidos+=("bench_library_search --sucesivas (status $estado)")
  fi
done
if [ ${#fallidos[@]} -gt 0 ]; then
  printf 'ended with a failure: %s\n' "${fallidos[@]}"
  exit 1
fi
