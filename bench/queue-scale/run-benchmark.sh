#!/usr/bin/env bash
# Queue-scale benchmark, run by hand (never in CI): what saving the transfer state costs with 10,000
# and 100,000 queued downloads (each with a ~600-byte presigned link); then the front end's own modules
# in Node with 10,000 items (queue-scale.run.ts): one progress event with what the views derive from it,
# "Download All Files" of 10,000 videos onto 10,000 queued, one snapshot of the transfer state with its
# text; then the real window's queue figures (run-window-benchmark.sh, BENCH_WINDOW=0 leaves them out).
# With BENCH_WINDOW_CPU=1 also the CPU of the real window's page at rest and while three downloads
# run (window-cpu.run.ts; needs the built application, ZAMREL_APP_BINARY or build/zamrel).
# The figures lines come last:
#   NATIVE snapshot_native_ms_10k=<ms> snapshot_native_ms_100k=<ms> snapshot_native_peak_mib_100k=<MiB>
#   FRONTEND progress_event_ms_10k=<ms> enqueue_10k_onto_10k_s=<s> snapshot_ms_10k=<ms>
#   WINDOW_CPU page_cpu_pct_idle=<%> page_cpu_pct_busy=<%> app_cpu_pct_busy=<%>
#   WINDOW window_enqueue_1k_s=<s> window_enqueue_10k_s=<s> shown_vs_hidden=<x> max_frame_ms=<ms> ...
#   RESULT progress_event_ms_10k=<ms> enqueue_10k_onto_10k_s=<s> window_enqueue_1k_s=<s>
#          window_enqueue_10k_s=<s> snapshot_ms_10k=<ms> shown_vs_hidden=<x>
#
#   bench/queue-scale/run-benchmark.sh [path/to/zamrel-state-file-bench [path/to/zamrel-bridge-bench]]
#
# Without arguments the release harnesses in build-dl/ are used, and built first when they are missing.
# BENCH_RUNS (default 5) sets the saves per queue length, BENCH_DISK_DIR (default /var/tmp) the disk the
# state file is written to.
set -euo pipefail
shopt -s inherit_errexit

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
# shellcheck source=../common.sh
source "$here/../common.sh"
state_bench="${1:-$repo/build-dl/bench/queue-scale/zamrel-state-file-bench}"
bridge_bench="${2:-$repo/build-dl/bench/queue-scale/zamrel-bridge-bench}"
runs="${BENCH_RUNS:-5}"
disk_dir="$(mktemp -d "${BENCH_DISK_DIR:-/var/tmp}/zamrel-queue-scale-XXXXXX")"
trap 'rm -rf "$disk_dir"' EXIT

# ---- native: the page's save message, the state file and the window's main loop ----
ensure_release_harness "$repo" zamrel-state-file-bench "$state_bench" $#
ensure_release_harness "$repo" zamrel-bridge-bench "$bridge_bench" $#

# Through the real window: a tiny call's round trip alone and behind a 10,000-item save, and how long
# the main loop stood still. It needs a display; without one it runs under xvfb-run, or is left out.
# Its website data goes under the bench's folder, which goes at the end.
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  TMPDIR="$disk_dir" "$bridge_bench" --items 10000 --runs "$runs"
elif command -v xvfb-run > /dev/null; then
  TMPDIR="$disk_dir" xvfb-run -a "$bridge_bench" --items 10000 --runs "$runs"
else
  echo "no display and no xvfb-run: the window's part is left out" >&2
fi

# The native path from the message's text to the synced file and the reply, at both lengths, with the
# files read back and compared; its last line is the NATIVE line.
"$state_bench" --runs "$runs" --dir "$disk_dir/state"

# ---- front end: the page's own modules in Node; each part writes its figures line to a file ----
[[ -d "$repo/web/node_modules" ]] || { echo "missing web/node_modules (npm ci in web/)" >&2; exit 2; }
results="$disk_dir/front-end.txt"
(cd "$repo/web" && BENCH_RESULT_FILE="$results" npx vitest run --config "$here/vitest.config.mjs" >&2)
if [[ "${BENCH_WINDOW_CPU:-0}" == 1 ]]; then
  binary="${ZAMREL_APP_BINARY:-$repo/build/zamrel}"
  [[ -x "$binary" ]] || { echo "missing $binary (run scripts/build)" >&2; exit 2; }
  # In a network namespace of its own, so that the application's media helper and the servers meet no
  # one else's.
  (cd "$repo/web" && ZAMREL_APP_BINARY="$binary" BENCH_RESULT_FILE="$results" QUEUE_SCALE_FILE=window-cpu.run.ts \
    unshare -n sh -c 'ip link set lo up && exec npx vitest run --config "$0"' "$here/vitest.config.mjs" >&2)
fi
cat "$results"

# ---- the real window: "Download All Files" of 1,000 and 10,000 videos, and 250 small files with the
# view and the panel shown against at Home (run-window-benchmark.sh); BENCH_WINDOW=0 leaves it out ----
window_line=
if [[ "${BENCH_WINDOW:-1}" != 0 ]]; then
  window_line="$(bash "$here/run-window-benchmark.sh" | tail -n 1)"
  echo "$window_line"
fi

# The issue's figures in one line, from the lines above ("-" where a part was left out).
field() { sed -n "s/.*[ ]$2=\([^ ]*\).*/\1/p" <<< " $1" | head -n 1; }
front="$(grep '^FRONTEND ' "$results" | tail -n 1)"
value() { local found; found="$(field "$1" "$2")"; echo "${found:--}"; }
echo "RESULT progress_event_ms_10k=$(value "$front" progress_event_ms_10k) enqueue_10k_onto_10k_s=$(value "$front" enqueue_10k_onto_10k_s) window_enqueue_1k_s=$(value "$window_line" window_enqueue_1k_s) window_enqueue_10k_s=$(value "$window_line" window_enqueue_10k_s) snapshot_ms_10k=$(value "$front" snapshot_ms_10k) shown_vs_hidden=$(value "$window_line" shown_vs_hidden)"
