#!/usr/bin/env bash
# "Download All Files" benchmark, run by hand (never in CI): the real application in a real window
# downloads a 2 GiB project (one file of 1.2 GiB, which takes the parallel engine, and eight of about
# 100 MiB) from nginx on loopback, timed from the click until the transfers panel shows every file
# completed (downloaded and verified), against `aria2c -x8 -s8 -k32M -j3` fetching the same files from
# the same nginx into the same file system. Every output's bytes are checked against the source's
# SHA-256. Runs interleaved, medians; the figure is aria2c's time over ours, so higher is better for us
# (1.0 = as fast as aria2c).
#
#   bench/ui-download/run-benchmark.sh        (BENCH_RUNS=3 by default)
#
# It needs the built application (scripts/build: build/zamrel, or ZAMREL_APP_BINARY) and runs inside a
# network namespace of its own, so that the application's media helper and the servers meet no one else's.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
binary="${ZAMREL_APP_BINARY:-$repo/build/zamrel}"
# shellcheck source=../../scripts/node-path.sh
source "$repo/scripts/node-path.sh"

for tool in nginx aria2c xvfb-run dbus-run-session gnome-keyring-daemon WebKitWebDriver unshare; do
  command -v "$tool" > /dev/null || { echo "missing $tool" >&2; exit 2; }
done
[[ -x "$binary" ]] || { echo "missing $binary (run scripts/build)" >&2; exit 2; }
[[ -d "$repo/web/node_modules" ]] || { echo "missing web/node_modules (npm ci in web/)" >&2; exit 2; }

results="$(mktemp /tmp/zamrel-ui-download-XXXXXX.txt)"
trap 'rm -f "$results"' EXIT

cd "$repo/web"
export ZAMREL_APP_BINARY="$binary" BENCH_RESULT_FILE="$results"
# The test's own lines go to standard error; the figures come from the file it writes, printed last.
unshare -n sh -c 'ip link set lo up && exec npx vitest run --config "$0"' "$here/vitest.config.mjs" >&2
[[ -s "$results" ]] || { echo "the benchmark wrote no result" >&2; exit 1; }
cat "$results"
