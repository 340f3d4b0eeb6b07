#!/usr/bin/env bash
# The private memory of the application's whole process tree (program, web and network processes) with
# a long saved queue restored, against the same start with none, run by hand (never in CI). Each start
# is one of the footprint benchmark's (bench/footprint/start-once.mjs): as a user starts the program, no
# automation attached, under Xvfb in a session bus and home of its own, signed in to the fake web service;
# the figures are read at the main layout after it has settled and stood for BENCH_SETTLE_S (5 s) more.
# The queue is 10,000 transfers, half downloads and half uploads, all paused by the user, so the restore
# brings them all back and nothing starts. Rounds interleaved, medians:
#   RESULT private_10k_vs_idle=<ratio> private_idle_mib=<MiB> private_10k_mib=<MiB>
#
#   bench/queue-scale/run-memory-benchmark.sh [path/to/zamrel]      (BENCH_RUNS=3 by default)
set -euo pipefail
shopt -s inherit_errexit

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
footprint="$repo/bench/footprint"
# shellcheck source=../common.sh
source "$repo/bench/common.sh"
app="${1:-$repo/build/zamrel}"
runs="${BENCH_RUNS:-3}"
items="${QUEUE_MEMORY_ITEMS:-10000}"

for tool in xvfb-run dbus-run-session gnome-keyring-daemon gdbus WebKitWebDriver node bc; do
  command -v "$tool" > /dev/null || { echo "missing $tool" >&2; exit 2; }
done
[[ -x "$app" ]] || { echo "missing application $app (build it with: bash scripts/build)" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/zamrel-queue-memory-XXXXXX")"
service_pid=""
cleanup() {
  [[ -n "$service_pid" ]] && kill "$service_pid" 2> /dev/null || true
  [[ -n "$service_pid" ]] && wait "$service_pid" 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# A copy, so that a rebuild meanwhile cannot change the binary measured.
cp "$app" "$work/zamrel"
app="$work/zamrel"

node "$repo/tests/service/server.mjs" --ports 0 > "$work/service.out" 2> "$work/service.err" &
service_pid=$!
for ((i = 0; i < 100; i++)); do
  grep -q urls "$work/service.out" 2> /dev/null && break
  sleep 0.1
done
api_url="$(sed -n 's/.*"urls":\["\([^"]*\)".*/\1/p' "$work/service.out")"
[[ -n "$api_url" ]] || { echo "the fake web service did not start: $(cat "$work/service.err")" >&2; exit 2; }

node "$footprint/start-once.mjs" prepare "$app" "$work/prepare" --api-url "$api_url" --token test-token \
  --screen-out "$work/sign-in.xwd" || { echo "could not prepare the signed-in home" >&2; exit 1; }
mkdir -p "$work/seed/data/com.zamrel.downloader"
cp -a "$work/prepare/data/keyrings" "$work/seed/data/"
cp -a "$work/prepare/data/com.zamrel.downloader/webview" "$work/seed/data/com.zamrel.downloader/"
node "$footprint/transfer-state.mjs" "$items" "$work/Downloads" > "$work/transfer-state.json"
echo "saved state: $items transfers, $(stat -c %s "$work/transfer-state.json") bytes" >&2

declare -a idle_uss=() full_uss=()
start() {
  local name="$1"
  shift
  local line
  line="$(node "$footprint/start-once.mjs" measure "$app" "$work/run-$round-$name" --seed "$work/seed" \
    --expect-main-layout "$api_url" "$@")" || { echo "$name start $round failed" >&2; exit 1; }
  echo "round $round $name: $line" >&2
  local uss
  uss="$(sed -n 's/.*uss_kib=\([0-9]*\).*/\1/p' <<< "$line")"
  [[ -n "$uss" ]] || { echo "no private memory in: $line" >&2; exit 1; }
  case "$name" in
    idle) idle_uss+=("$uss") ;;
    full) full_uss+=("$uss") ;;
  esac
  rm -rf "$work/run-$round-$name"
}

for ((round = 0; round < runs; round++)); do
  start idle
  start full --state "$work/transfer-state.json"
done
m_idle="$(median "${idle_uss[@]}")"
m_full="$(median "${full_uss[@]}")"
mib() { printf '%.1f' "$(echo "$1 / 1024" | bc -l)"; }
echo "RESULT private_10k_vs_idle=$(printf '%.3f' "$(echo "$m_full / $m_idle" | bc -l)") private_idle_mib=$(mib "$m_idle") private_10k_mib=$(mib "$m_full")"
