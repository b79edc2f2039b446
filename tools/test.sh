#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors, runs every test, then builds the
# libraries and the window-free app layers again under AddressSanitizer and UndefinedBehaviorSanitizer and
# runs their tests.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DNERITH_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

# The sanitizer tree reuses the llama.cpp sources that the first configure fetched and checked.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNERITH_WERROR=ON -DNERITH_SANITIZE=ON \
  -DNERITH_BUILD_APP=OFF -DNERITH_BUILD_BENCH=OFF -DNERITH_DEPS_DIR="$PWD/build/_deps" >/dev/null
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs"
