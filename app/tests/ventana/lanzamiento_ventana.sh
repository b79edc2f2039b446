#!/bin/sh
# Starts the program (path in $1) in window test mode with two documents made by tolm-docgen (path in $2)
# on the command line, over a data directory of its own. The page must import both and open the first,
# and the core must say it runs on "linux".
set -eu
programa="$1"
docgen="$2"
datos="$(mktemp -d)"
# WebKit's helper processes may still be writing their cache as the program ends.
trap 'rm -rf "$datos" 2>/dev/null || true' EXIT
mkdir "$datos/docs"
"$docgen" --units 3 --seed 1 --no-images "$datos/docs/primero.tolm" >/dev/null
"$docgen" --units 4 --seed 2 --no-images "$datos/docs/segundo.tolm" >/dev/null
primero="$(sha256sum "$datos/docs/primero.tolm" | cut -d' ' -f1)"
segundo="$(sha256sum "$datos/docs/segundo.tolm" | cut -d' ' -f1)"

salida="$datos/salida.txt"
estado=0
XDG_DATA_HOME="$datos" XDG_CACHE_HOME="$datos/cache" TOLM_PRUEBA_VENTANA=60 \
  "$programa" "$datos/docs/primero.tolm" "$datos/docs/segundo.tolm" >"$salida" 2>&1 || estado=$?
cat "$salida"
if [ "$estado" -ne 0 ]; then
  echo "the program ended with status $estado" >&2
  exit 1
fi

informe="$(grep '^prueba: ' "$salida" || true)"
falla() {
  echo "$1" >&2
  exit 1
}
case "$informe" in
  *'"plataforma":"linux"'*) ;;
  *) falla "iniciar did not answer the platform linux: $informe" ;;
esac
case "$informe" in
  *"\"ruta\":\"#/leer/$primero\""*) ;;
  *) falla "the first launch file ($primero) was not opened: $informe" ;;
esac
biblioteca="$datos/org.nerith.tolm.reader.desktop/biblioteca.json"
for id in "$primero" "$segundo"; do
  grep -Eq "\"id\": ?\"$id\"" "$biblioteca" || falla "the library does not hold $id"
done
echo "both launch files imported, the first opened"
