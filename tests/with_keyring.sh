#!/bin/sh
# Runs a command inside a private D-Bus session with an unlocked GNOME Keyring of its own, so
# tests use a real Secret Service without touching the user's keyring.
exec dbus-run-session -- sh -c '
  export XDG_DATA_HOME="$(mktemp -d)"
  printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  "$@"
  status=$?
  rm -rf "$XDG_DATA_HOME"
  exit $status
' sh "$@"
