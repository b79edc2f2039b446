#!/bin/sh
# Starts the program (path in $1) in window test mode and the page in test mode, with a data directory of its own, with launch
# arguments the toolkit must not take, and checks that start-up made the data directory's folders.
set -eu
programa="$1"
datos="$(mktemp -d)"
# WebKit's helper processes may still be writing their shader cache as the program ends: try again once.
trap 'rm -rf "$datos" 2>/dev/null || { sleep 1; rm -rf "$datos" 2>/dev/null || true; }' EXIT
XDG_DATA_HOME="$datos" XDG_CACHE_HOME="$datos/cache" TOLM_PRUEBA_VENTANA=60 TOLM_PRUEBAS=1 "$programa" --help -raro.tolm otro.TOLM.gz
raiz="$datos/org.nerith.tolm.reader.desktop"
for carpeta in "$raiz" "$raiz/ficheros" "$raiz/anotaciones"; do
  if [ ! -d "$carpeta" ]; then
    echo "start-up did not make $carpeta" >&2
    exit 1
  fi
done
if [ -e "$raiz/biblioteca.json" ]; then
  echo "start-up wrote the library file" >&2
  exit 1
fi
