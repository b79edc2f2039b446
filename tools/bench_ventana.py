#!/usr/bin/env python3
"""Times the window start-up: from process start to the page's first script, against a bare WebKit window.

Runs under one virtual display (call it through xvfb-run); alternates the two programs RUNS times each and
prints the medians and their ratio. The program is timed to the start of the page's entry module (a later
point than its small theme script), so the ratio is an upper bound. Also prints the page's compressed size.

  tools/bench_ventana.py <build-dir> [RUNS]
"""
import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

build = pathlib.Path(sys.argv[1])
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 15


def one(command, extra_env):
    with tempfile.TemporaryDirectory() as data:
        env = dict(os.environ, XDG_DATA_HOME=data, XDG_CACHE_HOME=data, **extra_env)
        start = time.time() * 1000
        done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=120)
    for line in done.stdout.splitlines():
        if line.startswith("prueba: "):
            report = json.loads(line[len("prueba: "):])
            ms = report["inicioModulo"] if isinstance(report, dict) else float(report)
            return ms - start
    raise RuntimeError(f"{command[0]} did not report: {done.stdout} {done.stderr}")


program = [str(build / "app" / "nerith-tolm")]
floor = [str(build / "app" / "nerith_ventana_desnuda")]
# The program in its window test mode, with the page's test half that reports the entry module's start.
test_mode = {"TOLM_PRUEBA_VENTANA": "60", "TOLM_PRUEBA_PAGINA": str(build / "app" / "pagina-pruebas" / "ventana.js")}
one(program, test_mode)  # warm the caches of both before timing
one(floor, {})
ours, bare = [], []
for _ in range(runs):
    ours.append(one(program, test_mode))
    bare.append(one(floor, {}))
m_ours, m_bare = statistics.median(ours), statistics.median(bare)
print(f"process start to first page script, median of {runs}: program {m_ours:.1f} ms, "
      f"bare WebKit window {m_bare:.1f} ms, ratio {m_ours / m_bare:.2f} (goal at most 1.20)")
for line in (build / "app" / "nerith_pagina.cpp").read_text().splitlines():
    if line.startswith("// Totals: "):
        print("page table:", line[len("// Totals: "):], "(goal under 1,000,000 stored bytes)")
