#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors, runs every test, then builds the
# libraries and the window-free app layers again under AddressSanitizer and UndefinedBehaviorSanitizer and
# runs their tests, and last runs each fuzz target of the format library for 45 seconds (tools/fuzz.sh).
# Each phase's time is printed as it ends ("phase <name>: <seconds> s"), and all of them once more at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# Each phase's time, printed as it ends and all together when the command ends, passing or failing.
fases=()
inicio_total=$SECONDS
resumen() {
  local estado=$?
  if [ ${#fases[@]} -gt 0 ]; then
    echo "phase times:"
    printf '  %s\n' "${fases[@]}" "total $((SECONDS - inicio_total)) s"
  fi
  return $estado
}
trap resumen EXIT
fase() {
  local nombre=$1 inicio=$SECONDS
  shift
  local estado=0
  "$@" || estado=$?
  if [ $estado -ne 0 ]; then
    fases+=("$nombre failed after $((SECONDS - inicio)) s")
    exit $estado
  fi
  fases+=("$nombre $((SECONDS - inicio)) s")
  echo "phase $nombre: $((SECONDS - inicio)) s"
}

dependencias() {
  tools/deps.sh
  # citeproc-js for the CSL-JSON export test, as the lock file pins it.
  [ -d tools/citeproc/node_modules/citeproc ] || (cd tools/citeproc && npm ci --no-audit --no-fund --loglevel=error)
}
fase deps dependencias

configurar() { cmake "$@" >/dev/null; }
fase configure configurar -S . -B build -G Ninja -DNERITH_WERROR=ON
fase build cmake --build build -j "$jobs"
fase tests ctest --test-dir build --output-on-failure -j "$jobs"

# The sanitizer tree reuses the llama.cpp sources that the first configure fetched and checked, and links the
# first tree's llama.cpp, ggml and mtmd libraries instead of compiling them again: they are built with the
# same optimised flags and without sanitizers in every tree (cmake/Llama.cmake). It embeds the first tree's
# page too, rather than installing the page's packages and building it again.
fase "asan configure" configurar -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNERITH_WERROR=ON \
  -DNERITH_SANITIZE=ON -DNERITH_BUILD_APP=OFF -DNERITH_BUILD_BENCH=OFF -DNERITH_INTEROP_TESTS=OFF \
  -DNERITH_DEPS_DIR="$PWD/build/_deps" -DNERITH_LLAMA_FROM="$PWD/build" -DNERITH_PAGE_FROM="$PWD/build"
fase "asan build" cmake --build build-asan -j "$jobs"
fase "asan tests" ctest --test-dir build-asan --output-on-failure -j "$jobs"

fase fuzz tools/fuzz.sh 45
