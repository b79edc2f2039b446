# Sourced by the window tests that run the real program in the background: a temporary directory for the
# run ($datos), the process id of the program ($pid, empty while none runs), `parar`, which stops that
# program by its id (TERM, then KILL after five seconds) and waits for it, and the traps that stop it and
# remove the directory however the test ends.
datos="$(mktemp -d)"
pid=""
parar() {
  [ -n "$pid" ] || return 0
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    i=0
    while kill -0 "$pid" 2>/dev/null && [ "$i" -lt 50 ]; do
      sleep 0.1
      i=$((i + 1))
    done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
  pid=""
}
# WebKit's helper processes may still be writing their cache as the program ends.
trap 'parar; rm -rf "$datos" 2>/dev/null || true' EXIT
trap 'exit 2' INT TERM HUP
