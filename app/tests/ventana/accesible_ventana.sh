#!/bin/sh
# What assistive technology is told of the real window's menus, walked by keys: the real program, as a user
# would run it, over a data directory of its own holding two collections, opens a document made by
# tolm-docgen; accesible_ventana.py (beside this script) listens to the accessibility bus and presses the
# keys, and checks that the export menu's first item and a card's first collection take the focus as a menu
# item and as a check menu item whose checked state Space changes.
#
# Usage: accesible_ventana.sh PROGRAM DOCGEN [LANGUAGE], under a display and a session bus of its own (ctest
# runs it under con_pantalla.sh and dbus-run-session). LANGUAGE is "es" (the default) or "en": the page
# follows the system's language, whose locale is compiled into the temporary directory as for the end-to-end
# test. The accessibility bus is the one the session bus starts for the first client that asks (Debian's
# at-spi2-core); the script's client is the system's Python with its GObject bindings of libatspi.
set -eu
programa="$1"
docgen="$2"
lengua="${3:-es}"
aqui="$(dirname "$0")"

. "$aqui/programa_ventana.sh"

falla() {
  echo "FAIL: $1" >&2
  exit 1
}

[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || falla "no session bus: run under dbus-run-session"
python=/usr/bin/python3
"$python" -c "import gi; gi.require_version('Atspi', '2.0')" 2>/dev/null ||
  falla "no Python bindings of libatspi (Debian packages python3-gi and gir1.2-atspi-2.0)"

sesion_en "$lengua"

documento="$datos/docs/libro.tolm"
"$docgen" --units 3 --seed 7 "$documento" >/dev/null
mkdir -p "$datos/org.nerith.tolm.reader.desktop"
coleccion="Manuales"
printf '[{"id":"c0a1b2c3","nombre":"%s","items":[]},{"id":"c0a1b2c4","nombre":"Lecturas","items":[]}]\n' "$coleccion" \
  >"$datos/org.nerith.tolm.reader.desktop/colecciones.json"

# The listener first, so that the program finds the accessibility bus it starts.
# shellcheck disable=SC2086
env $entorno timeout 120 "$python" "$aqui/accesible_ventana.py" "$lengua" "$coleccion" >"$datos/escucha.txt" 2>&1 &
escucha=$!
i=0
until grep -q '^escuchando' "$datos/escucha.txt" 2>/dev/null; do
  i=$((i + 1))
  kill -0 "$escucha" 2>/dev/null && [ "$i" -lt 300 ] || { cat "$datos/escucha.txt" >&2; falla "the listener did not start"; }
  sleep 0.1
done

salida="$datos/salida.txt"
# shellcheck disable=SC2086
env -u TOLM_PRUEBA_VENTANA -u TOLM_PRUEBAS -u TOLM_CAPTURA $entorno "$programa" "$documento" >"$salida" 2>&1 &
pid=$!

estado=0
wait "$escucha" || estado=$?
parar
cat "$datos/escucha.txt"
if grep -q '^vista: el proceso web' "$salida"; then
  grep '^vista: ' "$salida" >&2
  falla "the view's web process ended"
fi
[ "$estado" -eq 0 ] || falla "the listener ended with status $estado"
