#!/usr/bin/env bash
# Builds the program and a bare WebKit window and times their start-up to the first page script under a
# virtual display; also reports the compressed size of the page held in the program.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target nerith-tolm nerith_ventana_desnuda nerith_pagina_pruebas
timeout 900 xvfb-run -a -s "-screen 0 1600x1200x24" python3 tools/bench_ventana.py build "${1:-15}"
