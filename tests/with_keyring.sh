#!/bin/sh
# Runs a command inside a private D-Bus session with an unlocked GNOME Keyring of its own, so
# tests use a real Secret Service without touching the user's keyring. The command starts once
# the keyring's login collection exists: before that, a request for it makes the keyring try to
# prompt, which fails without a desktop.
exec dbus-run-session -- sh -c '
  export XDG_DATA_HOME="$(mktemp -d)"
  printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  # Asked only once the daemon owns its name: a request before that would have D-Bus start
  # a second keyring, one without the password.
  ready() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
      grep -q "boolean true" &&
      dbus-send --session --print-reply --dest=org.freedesktop.secrets \
        /org/freedesktop/secrets/collection/login org.freedesktop.DBus.Properties.Get \
        string:org.freedesktop.Secret.Collection string:Locked >/dev/null 2>&1
  }
  tries=0
  until ready; do
    tries=$((tries + 1))
    if [ "$tries" -ge 300 ]; then
      echo "with_keyring: the login collection did not appear" >&2
      break
    fi
    sleep 0.1
  done
  "$@"
  status=$?
  rm -rf "$XDG_DATA_HOME"
  exit $status
' sh "$@"
