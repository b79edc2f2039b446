#!/bin/sh
# Starts the program (path in $1) in window test mode with two documents made by tolm-docgen (path in $2)
# on the command line, over a data directory of its own, once per case. The page must import both and open
# the first, and the core must say it runs on "linux". Cases: two plain documents; a gzip-wrapped first
# document, whose inflated image the program's normal exit must remove; a first document whose name is not
# UTF-8 ("caf\xE9.tolm", legal on Linux), which must be opened by the bytes of its name and kept in the
# library as the address that holds them.
set -eu
programa="$1"
docgen="$2"
datos="$(mktemp -d)"
# WebKit's helper processes may still be writing their cache as the program ends.
trap 'rm -rf "$datos" 2>/dev/null || true' EXIT

falla() {
  echo "FAIL ($caso): $1" >&2
  exit 1
}

# Runs one case: its name, then the two documents' file names (made in a folder of their own), then a text
# the library file must hold, if any.
lanzar_caso() {
  caso="$1"
  carpeta="$datos/$caso"
  mkdir -p "$carpeta/docs"
  "$docgen" --units 3 --seed 1 --no-images "$carpeta/docs/primero.tolm" >/dev/null
  "$docgen" --units 4 --seed 2 --no-images "$carpeta/docs/segundo.tolm" >/dev/null
  uno="$carpeta/docs/$2"
  dos="$carpeta/docs/$3"
  case "$2" in
    *.gz) gzip -c "$carpeta/docs/primero.tolm" >"$uno" && rm "$carpeta/docs/primero.tolm" ;;
    primero.tolm) ;;
    *) mv "$carpeta/docs/primero.tolm" "$uno" ;;
  esac
  [ "$3" = segundo.tolm ] || mv "$carpeta/docs/segundo.tolm" "$dos"
  primero="$(sha256sum "$uno" | cut -d' ' -f1)"
  segundo="$(sha256sum "$dos" | cut -d' ' -f1)"

  salida="$carpeta/salida.txt"
  estado=0
  XDG_DATA_HOME="$carpeta" XDG_CACHE_HOME="$carpeta/cache" TOLM_PRUEBA_VENTANA=60 \
    "$programa" "$uno" "$dos" >"$salida" 2>&1 || estado=$?
  cat "$salida"
  [ "$estado" -eq 0 ] || falla "the program ended with status $estado"

  informe="$(grep '^prueba: ' "$salida" || true)"
  case "$informe" in
    *'"plataforma":"linux"'*) ;;
    *) falla "iniciar did not answer the platform linux: $informe" ;;
  esac
  case "$informe" in
    *"\"ruta\":\"#/leer/$primero\""*) ;;
    *) falla "the first launch file ($primero) was not opened: $informe" ;;
  esac
  raiz="$carpeta/org.nerith.tolm.reader.desktop"
  for id in "$primero" "$segundo"; do
    grep -Eq "\"id\": ?\"$id\"" "$raiz/biblioteca.json" || falla "the library does not hold $id"
  done
  if [ -n "${4:-}" ]; then
    grep -Fq "$4" "$raiz/biblioteca.json" || falla "the library file does not hold $4"
  fi
  # Whatever was inflated to be read went with the normal exit.
  if [ -d "$raiz/inflados" ] && [ -n "$(ls -A "$raiz/inflados")" ]; then
    ls -la "$raiz/inflados" >&2
    falla "the normal exit left inflated images behind"
  fi
  echo "$caso: both launch files imported, the first opened"
}

lanzar_caso planos primero.tolm segundo.tolm
lanzar_caso gzip primero.tolm.gz segundo.tolm
lanzar_caso nombres "$(printf 'caf\351.tolm')" segundo.tolm "\"ruta\": \"file://$datos/nombres/docs/caf%E9.tolm\""
