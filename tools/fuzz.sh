#!/usr/bin/env bash
# Builds the fuzz targets of the format library with clang's libFuzzer (under AddressSanitizer and
# UndefinedBehaviorSanitizer, in build-fuzz/) and runs each for SECONDS (45 unless given). Fails at the first
# crash, leak or input that takes longer than 30 s (a damaged database can take SQLite a second or two to
# refuse, several times that under the sanitizers); the input is kept in build-fuzz/findings/.
#
#   tools/fuzz.sh            the short run of the test command
#   tools/fuzz.sh 3600       a long run: an hour a target
#
# Seeds: the JSON texts in format/fuzz/corpus/json/, and documents that tolm-docgen makes (plain, gzip-wrapped,
# in WAL mode, with time segments; no binary file is kept in the repository). What the fuzzers find grows
# build-fuzz/corpus/, which later runs reuse.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
seconds=${1:-45}
cxx=${NERITH_FUZZ_CXX:-clang++-19}
cc=${NERITH_FUZZ_CC:-clang-19}
tree=build-fuzz

launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
# Only the format library, the generator and the fuzz targets; -O1 as libFuzzer advises, line tables for
# the sanitizers' reports.
CC=$cc CXX=$cxx cmake -S . -B "$tree" -G Ninja -DNERITH_FUZZ=ON -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_CXX_FLAGS="-O1 -gline-tables-only" -DCMAKE_C_FLAGS="-O1 -gline-tables-only" "${launcher[@]}" >/dev/null
cmake --build "$tree" -j "$(nproc)" --target tolm_json_fuzz tolm_open_fuzz tolm-docgen

seeds=$tree/seeds/open
if [ ! -d "$seeds" ]; then
  rm -rf "$seeds.new"
  mkdir -p "$seeds.new"
  docgen=$tree/tools/docgen/tolm-docgen
  "$docgen" --units 2 --fragments 2 --dims 4 --no-images --figure-every 0 "$seeds.new/pages.tolm"
  "$docgen" --units 2 --fragments 1 --dims 0 --no-images --timed --language en "$seeds.new/timed.tolm"
  # Pages of 512 bytes make seeds five times smaller, and the fuzzer many times faster.
  for seed in "$seeds.new"/*.tolm; do sqlite3 "$seed" "PRAGMA page_size = 512; VACUUM;"; done
  gzip -c "$seeds.new/pages.tolm" >"$seeds.new/pages.tolm.gz"
  cp "$seeds.new/timed.tolm" "$seeds.new/wal.tolm"
  printf '\002\002' | dd of="$seeds.new/wal.tolm" bs=1 seek=18 conv=notrunc status=none
  mv "$seeds.new" "$seeds"
fi

mkdir -p "$tree/corpus/json" "$tree/corpus/open" "$tree/findings"
symbolizer=/usr/lib/llvm-19/bin/llvm-symbolizer
[ -x "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH=$symbolizer
run() {
  local target=$1
  shift
  echo "fuzzing $target for $seconds s"
  "$tree/format/fuzz/tolm_$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$tree/findings/$target-" "$@" 2>"$tree/$target.log" ||
    { tail -n 60 "$tree/$target.log"; echo "fuzzing $target failed; log in $tree/$target.log" >&2; return 1; }
  grep -E '^stat::number_of_executed_units|^Done' "$tree/$target.log" || true
}
run json_fuzz "$tree/corpus/json" format/fuzz/corpus/json
run open_fuzz "$tree/corpus/open" "$seeds"
