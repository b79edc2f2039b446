#!/bin/sh
# The whole program end to end: the real window and page play a start-up script (TOLM_GUION) on a document
# made by tolm-docgen, as a user would, and the timing log (TOLM_MEDIR) must then hold each step's line with
# its detail, "guion:fin" and no "guion:error".
#
# Usage: guion_ventana.sh PROGRAM DOCGEN [LANGUAGE], under a display and a session bus of its own (ctest runs
# it under xvfb-run and dbus-run-session, so that no desktop's key store is touched).
#
# The program runs over a data directory of its own, in test mode (TOLM_PRUEBAS: the test engine "prueba"
# is allowed) and in the interface language LANGUAGE, "es" (the default) or "en": the page follows the
# system's language, so that locale (es_ES or en_US) is compiled into the temporary directory and named
# through LOCPATH and LANG, and the machine's own locales are neither needed nor changed. The script and
# what its lines must hold are the same in both (the driver names the controls in the language shown),
# but for "guion:fin", which names the language the page spoke. The program is stopped by its process id
# once the log holds "guion:fin"; a watchdog stops it after TOLM_GUION_LIMITE seconds (200 by default: a
# run takes about a minute on a busy machine, and twice that and more under heavy load) when it never does.
set -eu
programa="$1"
docgen="$2"
lengua="${3:-es}"
limite="${TOLM_GUION_LIMITE:-200}"

. "$(dirname "$0")/programa_ventana.sh"

falla() {
  echo "FAIL: $1" >&2
  exit 1
}

# Only a bus of its own: the program asks the Secret Service for a stored key at start-up.
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || falla "no session bus: run under dbus-run-session"

sesion_en "$lengua"

documento="$datos/docs/libro.tolm"
"$docgen" --units 4 --seed 7 "$documento" >/dev/null

# The steps, and for each a pattern that its line in the log must match (extended regular expression on
# the compact JSON line). The query's word occurs in the generated text.
consulta="corazón"
pregunta="Dime qué dice del corazón"
cat >"$datos/guion.json" <<FIN
[
  {"esperar": 200},
  {"abrir": "$documento"},
  {"buscar": {"modo": "lexica", "consulta": "$consulta"}},
  {"revectorizar": {"motor": "prueba", "dims": 256}},
  {"buscar": {"modo": "hibrida", "consulta": "$consulta"}},
  {"preguntar": {"motor": "prueba", "pregunta": "$pregunta"}}
]
FIN
linea='"medida":"guion:%s","ms":[0-9.]+,"detalle":"%s"'
# Opened with its title and unit count; found lexically, the status line counting the hits, with a
# citation and the lexical route; its vectors remade by the test engine at 256 dimensions; then found by
# both routes with no fallback notice; and asked about with the test engine, which answers with a passage's
# sentence that the judge keeps, shown with its citation and support, and the model's raw answer; all in
# the language asked for. The interface's own words in these lines differ by language and are not checked.
esperadas="$(
  printf "$linea\n" abrir '[^"]+ · 4 unidades'
  printf "$linea\n" buscar "lexica «$consulta»: [1-9][0-9]* [^\"]* · [^\"]+ lexical "
  printf "$linea\n" revectorizar 'prueba @256'
  printf "$linea\n" buscar "hibrida «$consulta»: [1-9][0-9]* [^\"]* · [^\"]+ lexical\\+vector "
  printf "$linea\n" preguntar "«$pregunta» → [^\"]+ «[^\"]+» [^\"]+ [0-9]+ %[^\"]* · bruto: [{].*"
  printf "$linea\n" fin "$lengua"
)"

medidas="$datos/org.nerith.tolm.reader.desktop/medidas.jsonl"
salida="$datos/salida.txt"
inicio=$(date +%s)
# shellcheck disable=SC2086
env -u TOLM_PRUEBA_VENTANA -u TOLM_MEDIR_CONSULTAS -u TOLM_CAPTURA $entorno \
  TOLM_MEDIR=1 TOLM_GUION="$datos/guion.json" TOLM_PRUEBAS=1 \
  "$programa" >"$salida" 2>&1 &
pid=$!

motivo=""
while :; do
  if [ -f "$medidas" ] && grep -q '"medida":"guion:fin"' "$medidas"; then break; fi
  if ! kill -0 "$pid" 2>/dev/null; then
    motivo="the program ended before the script did"
    break
  fi
  if [ $(($(date +%s) - inicio)) -ge "$limite" ]; then
    motivo="watchdog: no \"guion:fin\" after $limite s"
    break
  fi
  sleep 0.25
done
parar
echo "script run in $(($(date +%s) - inicio)) s"

echo "--- timing log"
[ -f "$medidas" ] && grep '"medida":"guion:' "$medidas" || true
if [ -n "$motivo" ]; then
  echo "--- program output"
  cat "$salida"
  falla "$motivo"
fi

fallos=0
if grep -q '"medida":"guion:error"' "$medidas"; then
  echo "FAIL: a step failed" >&2
  fallos=1
fi
# The program runs as a user's would, outside window test mode: the page, loaded anew after its view's web
# process ended, would play the script again from its start.
if grep -q '^vista: el proceso web' "$salida"; then
  echo "FAIL: the view's web process ended" >&2
  grep '^vista: ' "$salida" >&2
  fallos=1
fi
antes="$IFS"
IFS='
'
set -f
for patron in $esperadas; do
  grep -Eq "$patron" "$medidas" || {
    echo "FAIL: no line matches $patron" >&2
    fallos=1
  }
done
IFS="$antes"
set +f
[ "$fallos" -eq 0 ] || exit 1
echo "every step of the script ran"
