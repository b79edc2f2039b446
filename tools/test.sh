#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors, runs every test, then builds the
# libraries and the window-free app layers again under AddressSanitizer and UndefinedBehaviorSanitizer and
# runs their tests, and last runs each fuzz target of the format library for 45 seconds (tools/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
# citeproc-js for the CSL-JSON export test, as the lock file pins it.
[ -d tools/citeproc/node_modules/citeproc ] || (cd tools/citeproc && npm ci --no-audit --no-fund --loglevel=error)
jobs=$(nproc)

cmake -S . -B build -G Ninja -DNERITH_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

# The sanitizer tree reuses the llama.cpp sources that the first configure fetched and checked.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNERITH_WERROR=ON -DNERITH_SANITIZE=ON \
  -DNERITH_BUILD_APP=OFF -DNERITH_BUILD_BENCH=OFF -DNERITH_INTEROP_TESTS=OFF -DNERITH_DEPS_DIR="$PWD/build/_deps" \
  >/dev/null
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs"

tools/fuzz.sh 45
