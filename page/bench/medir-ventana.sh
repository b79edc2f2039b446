#!/bin/sh
# Measures the library screen with 1,000 entries in WebKitGTK's own browser under a virtual display and
# prints the page's JSON report. Usage: bench/medir-ventana.sh [entries [extra CSS, URL-encoded [more query]]]
# (more query, e.g. "&fin=0", leaves out the scroll to the shelf's end).
# NERITH_NAVEGADOR: the browser (WebKitGTK's MiniBrowser by default); NERITH_PRIORIDAD: a command put in
# front of it, e.g. "nice -n -15" on a busy machine. Without a GPU the virtual display composites in
# software; WEBKIT_DISABLE_COMPOSITING_MODE=1 takes that cost out of the frames.
# Where the time goes: NERITH_PRIORIDAD="perf record -o /tmp/medida.data --" with "&fin=0&vueltas=5" and
# then `perf report -i /tmp/medida.data --sort comm`: the llvmpipe threads are the software compositor,
# WebKitWebProcess the page's script, style, layout and painting.
set -eu
cd "$(dirname "$0")/.."
navegador=${NERITH_NAVEGADOR:-/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser}
tmp=$(mktemp -d)
trap 'kill $servidor $vista 2>/dev/null || true; rm -rf "$tmp"' EXIT
NERITH_MEDIDA_SALIDA="$tmp/web" npx vite build --config bench/ventana/vite.config.ts
python3 bench/ventana/servir.py "$tmp/web" "$tmp/puerto" > "$tmp/informe" &
servidor=$!
while [ ! -s "$tmp/puerto" ]; do sleep 0.1; done
${NERITH_PRIORIDAD:-} timeout 120 xvfb-run -a -s "-screen 0 1320x860x24" "$navegador" --geometry=1320x860 \
  "http://127.0.0.1:$(cat "$tmp/puerto")/index.html?n=${1:-1000}&css=${2:-}${3:-}" >/dev/null 2>&1 &
vista=$!
# The server stops once the report is in; give up after two minutes.
timeout 120 sh -c "while kill -0 $servidor 2>/dev/null; do sleep 0.2; done" || { echo 'no report' >&2; exit 1; }
cat "$tmp/informe"
