#!/bin/sh
# Runs the command given under a virtual display of its own, which the X server picks itself (-displayfd), so
# that tests started at the same time never race for a display number; ends the server and answers the
# command's exit status, saying "con_pantalla: the command failed with status N" on its standard error when
# that is neither 0 nor 77, a skipped run (the line a test judged by its output fails on). With "--estado N"
# first, answers 0 when the command ended with status N and 1 otherwise, saying so: for a test that a run
# must fail in that way.
set -u
esperado=""
if [ "${1:-}" = "--estado" ]; then
  esperado="$2"
  shift 2
fi
fichero="$(mktemp)"
registro="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$fichero" >/dev/null 2>"$registro" &
servidor=$!
trap 'kill "$servidor" 2>/dev/null; rm -f "$fichero" "$registro"' EXIT
# A server that ends is told at once; one that is slow to start (on a machine whose two cores start several
# at once, that has taken over 10 s) is waited for up to 60 s, within the test's own time limit.
i=0
while [ ! -s "$fichero" ]; do
  i=$((i + 1))
  if [ "$i" -gt 600 ] || ! kill -0 "$servidor" 2>/dev/null; then
    echo "con_pantalla: the virtual display did not start" >&2
    cat "$registro" >&2
    exit 1
  fi
  sleep 0.1
done
DISPLAY=":$(head -n1 "$fichero")"
export DISPLAY
estado=0
"$@" || estado=$?
case "$estado" in
  0 | 77) ;;
  *) echo "con_pantalla: the command failed with status $estado" >&2 ;;
esac
if [ -n "$esperado" ]; then
  if [ "$estado" -eq "$esperado" ]; then
    echo "con_pantalla: the command ended with status $estado, as expected"
    exit 0
  fi
  echo "con_pantalla: the command ended with status $estado, not $esperado" >&2
  exit 1
fi
exit "$estado"
