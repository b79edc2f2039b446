#!/bin/sh
# Runs the command given under a virtual display of its own, which the X server picks itself (-displayfd), so
# that tests started at the same time never race for a display number; ends the server and answers the
# command's exit status.
set -u
fichero="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$fichero" >/dev/null 2>&1 &
servidor=$!
trap 'kill "$servidor" 2>/dev/null; rm -f "$fichero"' EXIT
i=0
while [ ! -s "$fichero" ]; do
  i=$((i + 1))
  if [ "$i" -gt 100 ] || ! kill -0 "$servidor" 2>/dev/null; then
    echo "con_pantalla: the virtual display did not start" >&2
    exit 1
  fi
  sleep 0.1
done
DISPLAY=":$(head -n1 "$fichero")"
export DISPLAY
estado=0
"$@" || estado=$?
exit "$estado"
