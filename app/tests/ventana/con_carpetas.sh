#!/bin/sh
# Runs the command given with data, cache and configuration folders of its own (XDG_DATA_HOME, XDG_CACHE_HOME,
# XDG_CONFIG_HOME), made empty for the run and removed after it, so that a window test neither reads nor
# writes the user's folders (the library, the web view's storage) nor those of a test running beside it.
# Answers the command's exit status; a TERM or INT (timeout's) is passed on to the command, and the folders
# are still removed once it ends.
set -u
carpeta="$(mktemp -d "${TMPDIR:-/tmp}/nerith-carpetas-XXXXXX")" || exit 1
mkdir "$carpeta/datos" "$carpeta/cache" "$carpeta/config" || exit 1
XDG_DATA_HOME="$carpeta/datos"
XDG_CACHE_HOME="$carpeta/cache"
XDG_CONFIG_HOME="$carpeta/config"
export XDG_DATA_HOME XDG_CACHE_HOME XDG_CONFIG_HOME
"$@" &
hijo=$!
trap 'kill -TERM "$hijo" 2>/dev/null' TERM INT
estado=0
wait "$hijo" || estado=$?
# A signal ends the first wait early: wait again until the command has ended.
while kill -0 "$hijo" 2>/dev/null; do
  estado=0
  wait "$hijo" || estado=$?
done
rm -rf "$carpeta"
exit "$estado"
