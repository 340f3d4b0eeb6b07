#!/bin/sh
# Runs one test program inside a private desktop session: its own D-Bus session bus, and on
# request a gnome-keyring daemon with an unlocked login keyring in a throwaway home (--keyring)
# and a virtual X display (--display). Usage: session.sh [--keyring] [--display] program [args...]
set -eu

keyring=no
display=no
while [ $# -gt 0 ]; do
  case "$1" in
    --keyring) keyring=yes; shift ;;
    --display) display=yes; shift ;;
    *) break ;;
  esac
done
flags=""
[ "$keyring" = yes ] && flags="$flags --keyring"

if [ "$display" = yes ] && [ -z "${ZAMREL_TEST_DISPLAY:-}" ]; then
  export ZAMREL_TEST_DISPLAY=1
  export NO_AT_BRIDGE=1  # no accessibility bus: nothing here reads it
  exec xvfb-run -a sh "$0" $flags "$@"
fi
if [ -z "${ZAMREL_TEST_BUS:-}" ]; then
  export ZAMREL_TEST_BUS=1
  exec dbus-run-session -- sh "$0" $flags "$@"
fi

if [ "$keyring" = no ]; then
  exec "$@"
fi

home=$(mktemp -d)
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config"
export XDG_RUNTIME_DIR="$home/run"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
printf 'session-password' | gnome-keyring-daemon --unlock --components=secrets --foreground >"$home/keyring.log" 2>&1 &
daemon=$!
status=0
if gdbus wait --session --timeout 20 org.freedesktop.secrets; then
  "$@" || status=$?
else
  echo "gnome-keyring-daemon did not come up:" >&2
  cat "$home/keyring.log" >&2
  status=1
fi
kill "$daemon" 2>/dev/null || true
wait "$daemon" 2>/dev/null || true
rm -rf "$home"
exit "$status"
