#!/usr/bin/env bash
# Runs the key store's Secret Service tests on a private session bus with gnome-keyring, its login keyring
# made and unlocked here with a throw-away password, in a temporary home: the user's own keyring is never
# touched. Exits 77 (skipped) only when the bus or the keyring daemon is not installed.
set -euo pipefail
prueba=$1
for herramienta in dbus-run-session gnome-keyring-daemon; do
  if ! command -v "$herramienta" >/dev/null 2>&1; then
    echo "skipped: $herramienta is not installed (tools/deps.sh installs it)"
    exit 77
  fi
done
casa=$(mktemp -d)
trap 'rm -rf "$casa"' EXIT
mkdir -p "$casa/datos" "$casa/config" "$casa/run"
chmod 700 "$casa/run"
export HOME=$casa XDG_DATA_HOME=$casa/datos XDG_CONFIG_HOME=$casa/config XDG_RUNTIME_DIR=$casa/run
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL
export NERITH_PRUEBA_LLAVERO=1
# The daemon leaves with the bus when the session ends; it may outlive the test for a moment on a busy
# machine, so it holds none of the test's output open (ctest would wait for it).
exec timeout 60 dbus-run-session -- bash -c '
  printf %s prueba | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  exec "$0" --gtest_filter="LlaveroSecretService.*"' "$prueba"
