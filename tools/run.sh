#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it; any arguments (TOLM files) are passed on.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/tools/deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
cmake --build "$root/build" -j "$(nproc)" --target nerith-tolm
exec "$root/build/app/nerith-tolm" "$@"
