#!/usr/bin/env bash
# Views scale benchmark, run by hand (never in CI): the projects and project views over large and
# hostile lists in headless Chromium against the built front end (dist/, or ZAMREL_VIEWS_DIST) and the
# fake web service on loopback; see views-scale.run.ts for the cases and the figures.
#
#   bench/views-scale/run-benchmark.sh        (BENCH_TIMEOUT_S=90 by default)
#
# With ZAMREL_APP_BINARY set it runs the project view in the real window instead (the built application
# under Xvfb through WebKitWebDriver, at the window's least size, in a network namespace of its own; see
# window-views.run.ts): the paged project scrolled through BENCH_RUNS (10) times, and "select all" over
# 1,000 and 10,000 videos with and without a search text. Its figures are the RESULT lines:
#   ZAMREL_APP_BINARY=build/zamrel bench/views-scale/run-benchmark.sh
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
# shellcheck source=../../scripts/node-path.sh
source "$repo/scripts/node-path.sh"

[[ -x /usr/bin/chromium ]] || { echo "missing /usr/bin/chromium" >&2; exit 2; }
[[ -d "$repo/web/node_modules" ]] || { echo "missing web/node_modules (npm ci in web/)" >&2; exit 2; }

results="$(mktemp /tmp/zamrel-views-scale-XXXXXX.txt)"
trap 'rm -f "$results"' EXIT

cd "$repo/web"
export BENCH_RESULT_FILE="$results"
if [[ -n "${ZAMREL_APP_BINARY:-}" ]]; then
  for tool in xvfb-run dbus-run-session gnome-keyring-daemon WebKitWebDriver xdotool unshare; do
    command -v "$tool" > /dev/null || { echo "missing $tool" >&2; exit 2; }
  done
  [[ -x "$ZAMREL_APP_BINARY" ]] || { echo "missing $ZAMREL_APP_BINARY (run scripts/build)" >&2; exit 2; }
  # A copy taken now, so that a rebuild meanwhile cannot change the binary measured; it keeps its name,
  # by which the application's process is found.
  copy="$(mktemp -d /tmp/zamrel-views-window-XXXXXX)"
  trap 'rm -f "$results"; rm -rf "$copy"' EXIT
  cp "$ZAMREL_APP_BINARY" "$copy/zamrel"
  echo "measuring $ZAMREL_APP_BINARY (sha256 $(sha256sum "$copy/zamrel" | cut -c1-16))" >&2
  ZAMREL_APP_BINARY="$copy/zamrel" unshare -n sh -c 'ip link set lo up && exec npx vitest run --config "$0"' "$here/window-vitest.config.mjs" >&2
else
  npx vitest run --config "$here/vitest.config.mjs" >&2
fi
[[ -s "$results" ]] || { echo "the benchmark wrote no result" >&2; exit 1; }
cat "$results"
