#!/bin/sh
# Runs the window-shell tests on a virtual display inside a private D-Bus session.
exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- /usr/bin/python3 "$(dirname "$0")/shell_test.py" "$@"
