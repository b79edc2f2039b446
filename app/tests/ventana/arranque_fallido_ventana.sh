#!/bin/sh
# A start-up that fails in window test mode: the real program (path in $1), with its data directory where a
# file stands (so it cannot be made) and no session bus, must say why on its standard error and end by
# itself with a failure status, at once: in that mode no message window waits for someone to close it.
# `timeout` is the watchdog: its status 124 means the program was still waiting after 30 seconds.
#
# Usage: arranque_fallido_ventana.sh PROGRAM
set -u
programa="$1"

. "$(dirname "$0")/programa_ventana.sh"

falla() {
  echo "FAIL: $1" >&2
  exit 1
}

: >"$datos/no-es-carpeta"
mkdir "$datos/casa"
export HOME="$datos/casa" XDG_DATA_HOME="$datos/no-es-carpeta" XDG_CACHE_HOME="$datos/cache" \
  XDG_CONFIG_HOME="$datos/config" DBUS_SESSION_BUS_ADDRESS="unix:path=$datos/no-hay-bus" TOLM_PRUEBA_VENTANA=60
unset TOLM_GUION TOLM_CAPTURA TOLM_PRUEBA_PAGINA

estado=0
timeout 30 "$programa" >"$datos/salida.txt" 2>&1 || estado=$?
cat "$datos/salida.txt"
[ "$estado" -ne 124 ] || falla "the program was still waiting after 30 seconds (on a message window?)"
[ "$estado" -ne 0 ] || falla "the program ended with status 0 without its data directory"
[ "$estado" -ne 3 ] || falla "the program started and waited for a page's verdict"
grep -q "no se pudo construir" "$datos/salida.txt" || falla "the program did not say on its standard error why it stopped"
echo "the failed start-up said why and ended with status $estado"
