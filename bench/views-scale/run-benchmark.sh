#!/usr/bin/env bash
# Views scale benchmark, run by hand (never in CI): the projects and project views over large and
# hostile lists in headless Chromium against the built front end (dist/, or ZAMREL_VIEWS_DIST) and the
# fake web service on loopback; see views-scale.run.ts for the cases and the figures.
#
#   bench/views-scale/run-benchmark.sh        (BENCH_TIMEOUT_S=90 by default)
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
npx vitest run --config "$here/vitest.config.mjs" >&2
[[ -s "$results" ]] || { echo "the benchmark wrote no result" >&2; exit 1; }
cat "$results"
