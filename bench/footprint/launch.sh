#!/bin/sh
# Runs inside the benchmark's private session bus: an unlocked gnome-keyring first (as
# tests/platform/session.sh starts it), then the program, after noting when it is executed (epoch
# nanoseconds) and its process id, which stays the program's through exec.
#   launch.sh <stamp file> <program> [args...]
set -eu

# Started from a subshell, so that the daemon is no child of the program measured.
(printf 'session-password' | gnome-keyring-daemon --unlock --components=secrets --foreground \
  > "$HOME/keyring.log" 2>&1 &)
gdbus wait --session --timeout 20 org.freedesktop.secrets \
  || { echo "gnome-keyring-daemon did not come up: $(cat "$HOME/keyring.log")" >&2; exit 2; }
stamp="$1"
shift
echo $$ > "$stamp.pid"
date +%s%N > "$stamp"
exec "$@"
