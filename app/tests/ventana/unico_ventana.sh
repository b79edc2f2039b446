#!/bin/sh
# One copy of the program per user: the real program (path in $1) runs over a data directory of its own,
# and is launched again as a file manager does on a double-click, with documents made by tolm-docgen (path
# in $2). With a session bus (mode "bus", under dbus-run-session) every later launch hands its documents
# to the running window and ends with status 0 at once, also one that reaches the data directory through a
# link (a linked $XDG_DATA_HOME) with a document whose name is not UTF-8: the window imports them and opens
# the first, and the library file holds every entry. Without one (mode "sin-bus") the lock on the data
# directory refuses the second copy, which says that the program is already running, on its standard error
# and in a window that it waits on until it is closed (in window test mode on its standard error alone,
# ending at once), and writes nothing.
#
# Usage: unico_ventana.sh PROGRAM DOCGEN bus|sin-bus
set -eu
programa="$1"
docgen="$2"
modo="$3"

. "$(dirname "$0")/programa_ventana.sh"

falla() {
  echo "FAIL: $1" >&2
  if [ -f "$datos/primera.txt" ]; then
    echo "--- the first copy's output" >&2
    cat "$datos/primera.txt" >&2
  fi
  exit 1
}

mkdir "$datos/docs" "$datos/casa" "$datos/run"
chmod 700 "$datos/run"
# Every copy runs in this environment.
export HOME="$datos/casa" XDG_DATA_HOME="$datos" XDG_CACHE_HOME="$datos/cache" XDG_CONFIG_HOME="$datos/config" \
  XDG_RUNTIME_DIR="$datos/run" TOLM_MEDIR=1
unset TOLM_PRUEBA_VENTANA TOLM_GUION TOLM_CAPTURA
case "$modo" in
  bus)
    [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || falla "no session bus: run under dbus-run-session"
    # The services the bus starts (the key store, accessibility) keep their files here too.
    dbus-update-activation-environment HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_CONFIG_HOME XDG_RUNTIME_DIR ||
      falla "could not set the session bus's environment"
    ;;
  sin-bus) export DBUS_SESSION_BUS_ADDRESS="unix:path=$datos/run/no-hay-bus" ;;
  *) falla "unknown mode $modo" ;;
esac

"$docgen" --units 3 --seed 1 --no-images "$datos/docs/uno.tolm" >/dev/null
"$docgen" --units 4 --seed 2 --no-images "$datos/docs/dos.tolm" >/dev/null
"$docgen" --units 5 --seed 3 --no-images "$datos/docs/tres.tolm" >/dev/null
id_de() { sha256sum "$1" | cut -d' ' -f1; }
uno="$(id_de "$datos/docs/uno.tolm")"
dos="$(id_de "$datos/docs/dos.tolm")"
tres="$(id_de "$datos/docs/tres.tolm")"

raiz="$datos/org.nerith.tolm.reader.desktop"
biblioteca="$raiz/biblioteca.json"
medidas="$raiz/medidas.jsonl"

# Waits up to $2 seconds for the shell condition $1.
esperar() {
  fin=$(($(date +%s) + $2))
  until eval "$1"; do
    kill -0 "$pid" 2>/dev/null || falla "the first copy ended"
    [ "$(date +%s)" -lt "$fin" ] || return 1
    sleep 0.2
  done
}
aperturas() {
  if [ -f "$medidas" ]; then grep -c '"medida":"abrir_documento"' "$medidas" || true; else echo 0; fi
}
# The title the library gives the entry $1.
titulo_de() { sed -n "/\"id\": \"$1\"/,/\"titulo\"/s/.*\"titulo\": \"\\(.*\\)\",*$/\\1/p" "$biblioteca"; }
# The title of the document opened last.
ultima_apertura() { grep '"medida":"abrir_documento"' "$medidas" | tail -n 1 | sed 's/.*"detalle":"\([^"]*\)".*/\1/'; }
en_biblioteca() { [ -f "$biblioteca" ] && grep -q "\"id\": \"$1\"" "$biblioteca"; }
# Launches a later copy (from the folder $1, with the arguments after it) and answers its status; it must
# end on its own within 30 seconds.
lanzar() {
  carpeta="$1"
  shift
  estado=0
  (cd "$carpeta" && exec timeout 30 "$@") >"$datos/segunda.txt" 2>&1 || estado=$?
  cat "$datos/segunda.txt"
  return "$estado"
}

if [ "$modo" = bus ]; then
  "$programa" >"$datos/primera.txt" 2>&1 &
  pid=$!
  esperar '[ -f "$medidas" ] && grep -q "\"medida\":\"proceso_hasta_nucleo\"" "$medidas"' 60 ||
    falla "the first window did not start"

  # A double-click on one document, named relative to the folder it is launched from.
  estado=0
  lanzar "$datos/docs" "$programa" uno.tolm || estado=$?
  [ "$estado" -eq 0 ] || falla "the second launch ended with status $estado"
  kill -0 "$pid" 2>/dev/null || falla "the first copy ended"
  esperar 'en_biblioteca "$uno" && [ "$(aperturas)" -ge 1 ]' 30 ||
    falla "the first window did not import and open the handed-over document"
  [ "$(ultima_apertura)" = "$(titulo_de "$uno")" ] || falla "the window opened $(ultima_apertura), not uno.tolm"

  # Then two at once, one of them as an address: both imported, the first opened.
  lanzar "$datos" "$programa" "$datos/docs/dos.tolm" "file://$datos/docs/tres.tolm" || estado=$?
  [ "$estado" -eq 0 ] || falla "the third launch ended with status $estado"
  esperar 'en_biblioteca "$dos" && en_biblioteca "$tres" && [ "$(aperturas)" -ge 2 ]' 30 ||
    falla "the first window did not import both handed-over documents and open one"
  [ "$(ultima_apertura)" = "$(titulo_de "$dos")" ] || falla "the window opened $(ultima_apertura), not dos.tolm"

  # Through a link to the same data directory, a document whose name is not UTF-8: the same copy takes it,
  # by the bytes of its name.
  ln -s "$datos" "$datos/enlace"
  raro="$(printf 'caf\351.tolm')"
  "$docgen" --units 6 --seed 4 --no-images "$datos/docs/$raro" >/dev/null
  cuatro="$(id_de "$datos/docs/$raro")"
  estado=0
  (XDG_DATA_HOME="$datos/enlace" && export XDG_DATA_HOME && lanzar "$datos/docs" "$programa" "$raro") || estado=$?
  [ "$estado" -eq 0 ] || falla "the launch through a linked data folder ended with status $estado"
  esperar 'en_biblioteca "$cuatro" && [ "$(aperturas)" -ge 3 ]' 30 ||
    falla "the first window did not import and open the document handed over through the link"
  [ "$(ultima_apertura)" = "$(titulo_de "$cuatro")" ] || falla "the window opened $(ultima_apertura), not $raro"
  grep -Fq "\"ruta\": \"file://$datos/docs/caf%E9.tolm\"" "$biblioteca" ||
    falla "the library does not name $raro by the bytes of its name"

  # A later save of the window (a position remembered, a document opened) keeps every entry.
  for id in "$uno" "$dos" "$tres" "$cuatro"; do
    en_biblioteca "$id" || falla "the library lost $id"
  done
  kill -0 "$pid" 2>/dev/null || falla "the first copy ended"
  echo "every launch handed its documents to the one window, which imported them and opened the first"
else
  "$programa" "$datos/docs/uno.tolm" >"$datos/primera.txt" 2>&1 &
  pid=$!
  esperar 'en_biblioteca "$uno" && [ "$(aperturas)" -ge 1 ]' 60 || falla "the first window did not open uno.tolm"
  # What the data directory holds: every name, and the content of every file but the timing log.
  contenido() {
    (cd "$raiz" && find . | sort && find . -type f ! -name medidas.jsonl -exec sha256sum {} + | sort)
  }
  # Once the window has written what opening the document makes it write (the position, the picture).
  antes="$(contenido)"
  quieto=0
  vueltas=0
  while [ "$quieto" -lt 10 ]; do
    vueltas=$((vueltas + 1))
    [ "$vueltas" -le 150 ] || falla "the window kept writing its data directory"
    sleep 0.2
    ahora="$(contenido)"
    if [ "$ahora" = "$antes" ]; then quieto=$((quieto + 1)); else quieto=0; antes="$ahora"; fi
  done

  # The second copy says so in a window, and ends once it is closed.
  (cd "$datos" && exec timeout 60 "$programa" "$datos/docs/dos.tolm") >"$datos/segunda.txt" 2>&1 &
  segunda=$!
  ventana="$(timeout 30 xdotool search --sync --onlyvisible --name "no se pudo empezar" | head -n 1)" || true
  if [ -z "$ventana" ]; then
    kill "$segunda" 2>/dev/null || true
    cat "$datos/segunda.txt" >&2
    falla "the second copy showed no window saying why it did not start"
  fi
  kill -0 "$segunda" 2>/dev/null || falla "the second copy ended before its window was closed"
  xdotool windowfocus --sync "$ventana" key Escape
  estado=0
  wait "$segunda" || estado=$?
  cat "$datos/segunda.txt"
  [ "$estado" -ne 0 ] || falla "the second copy ran beside the first"
  [ "$estado" -ne 124 ] || falla "the second copy did not end when its window was closed"
  grep -q "ya se está ejecutando" "$datos/segunda.txt" || falla "the second copy did not say that the program is running"

  # In window test mode no one would close that window: the second copy says why on its standard error alone
  # and ends at once.
  estado=0
  (cd "$datos" && TOLM_PRUEBA_VENTANA=60 exec timeout 30 "$programa" "$datos/docs/dos.tolm") >"$datos/segunda.txt" 2>&1 ||
    estado=$?
  cat "$datos/segunda.txt"
  [ "$estado" -ne 124 ] || falla "in window test mode the second copy was still waiting after 30 seconds"
  [ "$estado" -ne 0 ] || falla "in window test mode the second copy ran beside the first"
  grep -q "ya se está ejecutando" "$datos/segunda.txt" ||
    falla "in window test mode the second copy did not say that the program is running"
  despues="$(contenido)"
  if [ "$antes" != "$despues" ]; then
    printf '%s\n' "$antes" >"$datos/antes.txt"
    printf '%s\n' "$despues" | diff "$datos/antes.txt" - >&2 || true
    falla "the second copy changed the data directory"
  fi
  en_biblioteca "$dos" && falla "the second copy imported its document"
  kill -0 "$pid" 2>/dev/null || falla "the first copy ended"
  echo "without a session bus the second copy was refused and wrote nothing"
fi
# The first copy runs as a user's would, outside window test mode: its view's web process must not have ended.
if grep -q '^vista: el proceso web' "$datos/primera.txt"; then
  falla "the first copy's view's web process ended"
fi
