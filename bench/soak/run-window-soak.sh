#!/usr/bin/env bash
# A soak of the real window, run by hand (never in CI): the built application under Xvfb, driven through
# WebKitWebDriver against the fake web service and nginx on loopback, for the given minutes (60 by
# default). Downloads of many paced videos and uploads of real files of a few MiB are paused and resumed
# at random, row by row and all at once, with idle spells of 10 to 40 s between (often right after a
# pause), and new ones are queued as the old ones complete (window-soak.run.ts says what it does).
#
#   bench/soak/run-window-soak.sh [minutes]
#       ZAMREL_APP_BINARY   the application to soak (build/zamrel by default); a copy is taken at the start
#       SOAK_SEED           repeats an earlier run's choices (each run prints its seed)
#       SOAK_ABORT_AFTER_S  sends the application SIGABRT after that many seconds, to try the crash report
#
# Core dumps are kept (ulimit -c unlimited; a core pattern whose program is missing is replaced by
# /tmp/zamrel-cores/core.%e.%p, which needs root) and the kernel's log is followed where it can be read.
# When the application's process dies, the run stops, prints its exit signal, the core file and a
# backtrace of it from gdb, keeps its scratch folder (the binary copy, the core when it lies there, the
# application's log) and exits 1. Otherwise it prints what it did, the application's logged errors and
# warnings, and last
#   SOAK minutes=<m> crashes=0 pauses=<n> resumes=<n> completed=<n>
# and exits 0; 1 when a completed transfer's bytes differ from their source.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
minutes="${1:-60}"
binary="${ZAMREL_APP_BINARY:-$repo/build/zamrel}"
# shellcheck source=../../scripts/node-path.sh
source "$repo/scripts/node-path.sh"

[[ "$minutes" =~ ^[1-9][0-9]*$ ]] || { echo "usage: $0 [minutes]" >&2; exit 2; }
for tool in nginx xvfb-run dbus-run-session gnome-keyring-daemon WebKitWebDriver xdotool unshare openssl gdb; do
  command -v "$tool" > /dev/null || { echo "missing $tool" >&2; exit 2; }
done
[[ -x "$binary" ]] || { echo "missing $binary (run scripts/build)" >&2; exit 2; }
vitest="$repo/web/node_modules/.bin/vitest"
[[ -x "$vitest" ]] || { echo "missing web/node_modules (npm ci in web/)" >&2; exit 2; }

scratch="$(mktemp -d /tmp/zamrel-soak-XXXXXX)"
keep=0
kernel_pid=""
finish() {
  [[ -z "$kernel_pid" ]] || kill "$kernel_pid" 2> /dev/null || true
  if [[ "$keep" -eq 1 ]]; then echo "kept $scratch"; else rm -rf "$scratch"; fi
}
trap finish EXIT
# The copy keeps the name: the journeys find the application's process by it, and gdb reads it with a core.
cp "$binary" "$scratch/zamrel"
mkdir -p "$scratch/run" "$scratch/status"
echo "soaking $binary (sha256 $(sha256sum "$scratch/zamrel" | cut -c1-16)) for $minutes minutes in $scratch"

# Core dumps of the application and everything it starts.
ulimit -c unlimited
pattern="$(cat /proc/sys/kernel/core_pattern)"
case "$pattern" in
  '|'*)
    program="${pattern#|}"
    program="${program%% *}"
    if [[ -x "$program" ]]; then
      echo "core dumps go to $program (core pattern '$pattern'): gdb runs only if a core file is found"
    else
      mkdir -p /tmp/zamrel-cores
      if echo '/tmp/zamrel-cores/core.%e.%p' 2> /dev/null > /proc/sys/kernel/core_pattern; then
        echo "the core pattern '$pattern' pipes to $program, which is missing: set it to /tmp/zamrel-cores/core.%e.%p"
        pattern='/tmp/zamrel-cores/core.%e.%p'
      else
        echo "the core pattern '$pattern' pipes to $program, which is missing, and could not be set (not root?): no core will be kept"
      fi
    fi
    ;;
  /*)
    mkdir -p "$(dirname "$pattern")"
    echo "core files go to $pattern"
    ;;
  *) echo "core files go to the application's working folder $scratch/run, as '$pattern'" ;;
esac

# The kernel's log from now on, read by the soak as it grows (segfaults and traps of any process).
if dmesg > /dev/null 2>&1; then
  dmesg -W > "$scratch/kernel.log" 2>&1 &
  kernel_pid=$!
else
  echo "the kernel's log cannot be read here: segfault lines are not watched"
fi

export ZAMREL_APP_BINARY="$scratch/zamrel" SOAK_MINUTES="$minutes" SOAK_STATUS_DIR="$scratch/status" SOAK_KERNEL_LOG="$scratch/kernel.log" SOAK_CACHE_DIR="$scratch/vite"
status=0
# Run from the scratch folder: the application inherits it as its working folder, where a relative core
# pattern puts its core. The test's own lines go to standard error.
(cd "$scratch/run" && unshare -n sh -c 'ip link set lo up && exec "$1" run --config "$0"' "$here/window-vitest.config.mjs" "$vitest" >&2) || status=$?

json() { node -e 'const v = require(process.argv[1])[process.argv[2]]; console.log(v === null || v === undefined ? "" : v)' "$1" "$2"; }

# Where a core of process `pid` started in `cwd` lies: the pattern with its pid in place and any other
# specifier matched by a wildcard (the kernel adds ".pid" to a pattern without one when core_uses_pid is set).
find_core() {
  local pid="$1" cwd="$2" glob
  glob="${pattern//%%/%}"
  glob="${glob//%p/$pid}"
  glob="$(sed 's/%[a-zA-Z]/*/g' <<< "$glob")"
  [[ "$glob" == /* ]] || glob="$cwd/$glob"
  # shellcheck disable=SC2086 # the wildcards are meant
  ls -t $glob $glob.* 2> /dev/null | head -n 1 || true
}

if [[ -f "$scratch/status/crash.json" ]]; then
  keep=1
  crash="$scratch/status/crash.json"
  pid="$(json "$crash" pid)"
  code="$(json "$crash" exitCode)"
  echo "CRASH: the application (pid $pid) died after $(json "$crash" afterMinutes | cut -c1-5) minutes; last step: $(json "$crash" lastAction)"
  if [[ -n "$code" && "$code" -gt 128 ]]; then
    echo "exit signal: SIG$(kill -l $((code - 128))) ($((code - 128))), exit code $code"
  else
    echo "exit code: ${code:-unknown} (no signal)"
  fi
  grep -iE 'segfault|general protection|traps:|invalid opcode' "$scratch/kernel.log" 2> /dev/null | sed 's/^/kernel: /' || true
  core=""
  if [[ "$pattern" != '|'* ]]; then
    # The kernel may still be writing it: waited for until its size stands.
    for _ in $(seq 1 30); do
      core="$(find_core "$pid" "$(json "$scratch/status/start.json" cwd)")"
      if [[ -n "$core" ]]; then
        size="$(stat -c %s "$core")"
        sleep 1
        [[ "$(stat -c %s "$core")" != "$size" ]] || break
      else
        sleep 1
      fi
    done
  fi
  if [[ -n "$core" ]]; then
    echo "core file: $core ($(du -h "$core" | cut -f1))"
    # In full in backtrace.txt; printed without gdb's line per thread loaded and its notes on mapped
    # files that are gone.
    gdb -batch -iex 'set debuginfod enabled off' -ex bt -ex 'info threads' -ex 'thread apply all bt 5' "$scratch/zamrel" "$core" > "$scratch/backtrace.txt" 2>&1 || true
    grep -vE "^\[New LWP [0-9]+\]$|^warning: Can't open file .* during file-backed mapping note processing$|^$" "$scratch/backtrace.txt" || true
  else
    echo "core file: none found (core pattern '$pattern')"
  fi
  echo "the application's log ($scratch/status/app.log) ends:"
  tail -n 20 "$scratch/status/app.log" 2> /dev/null || true
  exit 1
fi

if [[ "$status" -ne 0 || ! -s "$scratch/status/result.txt" ]]; then
  keep=1
  echo "the soak failed without a crash of the application (its output is above; the application's log is in $scratch/status)"
  exit 1
fi

# The application's own errors and warnings meanwhile, counted by their text with the numbers taken out.
log="$scratch/status/app.log"
errors="$(grep -cE '\]\[(ERROR|WARN)\] ' "$log" || true)"
echo "the application logged $errors errors and warnings"
if [[ "$errors" -gt 0 ]]; then
  grep -E '\]\[(ERROR|WARN)\] ' "$log" | sed -E 's/^\[[^]]*\]\[[^]]*\]//; s/[0-9]+/N/g' | sort | uniq -c | sort -rn | head -n 15
fi
cat "$scratch/status/result.txt"
[[ ! -f "$scratch/status/mismatches" ]] || exit 1
