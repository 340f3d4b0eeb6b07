#!/usr/bin/env bash
# The download queue at scale in the real window, run by hand (never in CI): the built application under
# Xvfb, driven through WebKitWebDriver against the fake web service and nginx on loopback.
#   - "Download All Files" of a project of 1,000 and of 10,000 videos: seconds from the click until the
#     transfers panel counts every item, the longest frame of the page meanwhile (a requestAnimationFrame
#     loop in the page), and the memory (PSS) of the application's process tree idle after sign-in, with
#     the project open and once 10,000 are queued;
#   - "Download All Files" of 250 small files until all are completed, once with the project view and the
#     transfers panel shown and once at Home with the panel closed; runs interleaved, medians; the figure
#     is the hidden time over the shown time. Every output's bytes are checked against the source.
# The figures line is printed last:
#   WINDOW window_enqueue_1k_s=<s> window_enqueue_10k_s=<s> shown_vs_hidden=<ratio> max_frame_ms=<ms>
#          pss_idle_mib=<MiB> pss_10k_mib=<MiB>
#
#   bench/queue-scale/run-window-benchmark.sh        (BENCH_RUNS=3 by default; QUEUE_WINDOW_PARTS=enqueue
#                                                     or =completion runs one part alone)
#
# QUEUE_WINDOW_PARTS=selection runs the transfers panel's bulk selection instead (window-selection.run.ts):
# "Select all transfers" and "Clear selected transfers" over 1,000 + 1,000 and 10,000 + 10,000 paused
# downloads and uploads restored from a saved state; every row checked selected, every row removed and
# every pause answered by the bridge. Its figures line, printed last:
#   WINDOW_SELECTION select_all_1k_ms=<ms> select_all_10k_ms=<ms> clear_selected_1k_s=<s>
#          clear_selected_10k_s=<s> max_frame_ms=<ms> pauses_before_first_answer_10k=<n>
#
# QUEUE_WINDOW_PARTS=panel runs the opening and closing of the transfers panel with 10,000 restored
# transfers over a project's grid instead (window-panel.run.ts): six opens and six closes, the median of
# the longest frame of each. Its lines, printed last:
#   WINDOW_PANEL panel_open_10k_ms=<ms> panel_close_10k_ms=<ms>
#   RESULT panel_open_10k_ms=<ms> panel_close_10k_ms=<ms>
#
# QUEUE_WINDOW_PARTS=restore runs the restore of a long saved queue instead (window-restore.run.ts): 1,000
# and 10,000 completed downloads whose files lie on disk, and a tenth as many paused ones, restored from a
# saved state; seconds from the page load until the transfers panel counts every item, medians of
# BENCH_RUNS. Its figures lines, printed last:
#   WINDOW_RESTORE restore_1k_s=<s> restore_10k_s=<s>
#   RESULT restore_1k_s=<s> restore_10k_s=<s>
#
# QUEUE_WINDOW_PARTS=save runs the save of a long transfer state instead (window-save.run.ts): 1,000, 10,000
# and 100,000 paused downloads restored, one removed at a time, each removal saved once; the longest time
# the window's main loop was held up during the save (the application's own probe) and the application
# process's CPU time for it, medians of 2 × BENCH_RUNS saves. Its lines, printed last:
#   WINDOW_SAVE save_stall_1k_ms=<ms> save_stall_10k_ms=<ms> save_stall_100k_ms=<ms> save_cpu_1k_ms=<ms>
#               save_cpu_10k_ms=<ms> save_cpu_100k_ms=<ms> message_10k_mib=<MiB>
#   RESULT save_stall_10k_ms=<ms> save_cpu_10k_ms=<ms>
#
# It measures a copy of the built application taken when it starts (ZAMREL_APP_BINARY, else
# build/zamrel), so a rebuild meanwhile cannot change the binary under it, and runs inside a network
# namespace of its own, so that the application's media helper and the servers meet no one else's.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
binary="${ZAMREL_APP_BINARY:-$repo/build/zamrel}"
# shellcheck source=../../scripts/node-path.sh
source "$repo/scripts/node-path.sh"

for tool in nginx xvfb-run dbus-run-session gnome-keyring-daemon WebKitWebDriver unshare openssl; do
  command -v "$tool" > /dev/null || { echo "missing $tool" >&2; exit 2; }
done
[[ -x "$binary" ]] || { echo "missing $binary (run scripts/build)" >&2; exit 2; }
[[ -d "$repo/web/node_modules" ]] || { echo "missing web/node_modules (npm ci in web/)" >&2; exit 2; }

scratch="$(mktemp -d /tmp/zamrel-queue-window-XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
# The copy keeps the name: the journeys find the application's process by it.
cp "$binary" "$scratch/zamrel"
echo "measuring $binary (sha256 $(sha256sum "$scratch/zamrel" | cut -c1-16))" >&2

cd "$repo/web"
export ZAMREL_APP_BINARY="$scratch/zamrel" BENCH_RESULT_FILE="$scratch/results.txt"
# The test's own lines go to standard error; the figures come from the file it writes, printed last.
unshare -n sh -c 'ip link set lo up && exec npx vitest run --config "$0"' "$here/window-vitest.config.mjs" >&2
[[ -s "$scratch/results.txt" ]] || { echo "the benchmark wrote no result" >&2; exit 1; }
cat "$scratch/results.txt"
