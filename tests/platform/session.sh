#!/bin/sh
# Runs one test program inside a private desktop session: its own D-Bus session bus, and on
# request a gnome-keyring daemon with an unlocked login keyring in a throwaway home (--keyring)
# and a virtual X display (--display). Usage: session.sh [--keyring] [--display] program [args...]
# Every process of the session ends with it, the services that its bus started included.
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

# Kills every process whose environment carries this session's mark, until none is left (one
# may fork while the others are killed). The bus hands its environment to what it activates, so
# its services carry the mark too. grep runs without the mark, so that it never finds itself.
end_marked_processes() {
  rounds=0
  while [ "$rounds" -lt 50 ]; do
    rounds=$((rounds + 1))
    files=$(env -u ZAMREL_TEST_SESSION grep -lzxF "ZAMREL_TEST_SESSION=$ZAMREL_TEST_SESSION" /proc/[0-9]*/environ \
      2>/dev/null) || true
    [ -n "$files" ] || return 0
    for file in $files; do
      pid=${file#/proc/}
      pid=${pid%/environ}
      [ "$pid" = "$$" ] || kill -KILL "$pid" 2>/dev/null || true
    done
  done
}

# A bus service may outlive its bus: one activated while the bus shuts down never reaches it and
# runs on, holding the output that the test runner waits on. So the outermost stage waits for
# the session and then ends whatever is left of it.
if [ -z "${ZAMREL_TEST_SESSION:-}" ]; then
  ZAMREL_TEST_SESSION="$$.$(date +%s%N)"
  export ZAMREL_TEST_SESSION
  [ "$display" = yes ] && flags="$flags --display"
  status=0
  sh "$0" $flags "$@" || status=$?
  end_marked_processes
  exit "$status"
fi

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
