# Sourced by the window tests that run the real program in the background: a temporary directory for the
# run ($datos), the process id of the program ($pid, empty while none runs), `parar`, which stops that
# program by its id (TERM, then KILL after five seconds) and waits for it, the traps that stop it and
# remove the directory however the test ends, and `sesion_en`, the environment of a run as a user's.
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

# For a run of the program as a user runs it, in the interface language $1 ("es" or "en"), under a session bus
# of the test's own: the folders of the program's files under $datos (and "docs" for the test's documents),
# which the services the bus starts for it (the key store, accessibility) keep their files in too; the page
# follows the system's language, whose locale is compiled there, so that the machine's own locales are
# neither needed nor changed. Sets `entorno`, the variables to run the program (and a client of the bus)
# with, and `localidad`; fails through the caller's `falla`.
sesion_en() {
  mkdir "$datos/locale" "$datos/docs" "$datos/casa" "$datos/run"
  chmod 700 "$datos/run"
  # $datos, made by mktemp, holds no blank: the variables travel as words.
  carpetas="HOME=$datos/casa XDG_DATA_HOME=$datos XDG_CACHE_HOME=$datos/cache XDG_CONFIG_HOME=$datos/config XDG_RUNTIME_DIR=$datos/run"
  # shellcheck disable=SC2086
  dbus-update-activation-environment $carpetas || falla "could not set the session bus's environment"
  case "$1" in
    es) localidad=es_ES ;;
    en) localidad=en_US ;;
    *) falla "unknown language $1 (es or en)" ;;
  esac
  localedef -i "$localidad" -f UTF-8 "$datos/locale/$localidad.UTF-8" >/dev/null 2>&1 || true
  [ -f "$datos/locale/$localidad.UTF-8/LC_CTYPE" ] || falla "could not compile the $localidad.UTF-8 locale (Debian package locales)"
  entorno="$carpetas LOCPATH=$datos/locale LANG=$localidad.UTF-8 LC_ALL=$localidad.UTF-8 LANGUAGE=$localidad"
}
