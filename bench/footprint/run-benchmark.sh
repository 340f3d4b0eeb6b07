#!/usr/bin/env bash
# Start-up and idle footprint benchmark, run by hand (never in CI): the application against a minimal
# GTK window with a WebKit view on a blank page of its own scheme (the same libraries, WebKit's default
# settings but for the hardware acceleration policy, which is the application's: "never", the page
# drawn on the CPU), each start under Xvfb in its own session bus and a fresh private home. The minimal
# window also starts with WebKit's own acceleration policy, the floor this benchmark used before; its
# figures are printed beside the others. Measured, rounds interleaved, medians over the rounds:
#   - exec to the first frame of the sign-in screen (no token), and of the minimal window's page;
#   - exec to the first frame of the main layout with the web service's answers, with a token in the
#     unlocked gnome-keyring and the page pointed at the fake web service (tests/service/server.mjs)
#     by its local storage;
#   - the PSS of the whole process tree (program, web and network processes) after 5 s of idle at the
#     main layout, again with 500 paused transfers in the saved transfer state, and of the minimal window.
# The first frame is watched on the virtual screen itself and the PSS read from /proc, as
# start-once.mjs describes; the programs run as a user starts them, without automation. Each `_vs_minimal` figure is ours
# divided by the minimal window's (drawn as the application draws) in the same run; each
# `_vs_minimal_webkit` figure by the minimal window's with WebKit's own acceleration policy.
#
#   bench/footprint/run-benchmark.sh [path/to/zamrel [path/to/zamrel-minimal-window]]
#
# The application defaults to build/zamrel (bash scripts/build); the minimal window is built into
# build-dl/ when none is given and none is there. BENCH_RUNS (5) sets the rounds. Needs xvfb-run,
# dbus-run-session, gnome-keyring-daemon, gdbus, WebKitWebDriver (webkit2gtk-driver) and node.
set -euo pipefail
shopt -s inherit_errexit

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
# shellcheck source=../common.sh
source "$here/../common.sh"
app="${1:-$repo/build/zamrel}"
minimal="${2:-$repo/build-dl/bench/footprint/zamrel-minimal-window}"
runs="${BENCH_RUNS:-5}"
items=500

for tool in xvfb-run dbus-run-session gnome-keyring-daemon gdbus WebKitWebDriver node bc; do
  command -v "$tool" > /dev/null || { echo "missing $tool" >&2; exit 2; }
done
[[ -x "$app" ]] || { echo "missing application $app (build it with: bash scripts/build)" >&2; exit 2; }
ensure_release_harness "$repo" zamrel-minimal-window "$minimal" "$(($# >= 2 ? 1 : 0))"

work="$(mktemp -d "${TMPDIR:-/tmp}/zamrel-footprint-XXXXXX")"
service_pid=""
cleanup() {
  [[ -n "$service_pid" ]] && kill "$service_pid" 2> /dev/null || true
  [[ -n "$service_pid" ]] && wait "$service_pid" 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The fake web service, on a port of its own.
node "$repo/tests/service/server.mjs" --ports 0 > "$work/service.out" 2> "$work/service.err" &
service_pid=$!
for ((i = 0; i < 100; i++)); do
  grep -q urls "$work/service.out" 2> /dev/null && break
  sleep 0.1
done
api_url="$(sed -n 's/.*"urls":\["\([^"]*\)".*/\1/p' "$work/service.out")"
[[ -n "$api_url" ]] || { echo "the fake web service did not start: $(cat "$work/service.err")" >&2; exit 2; }

# The token goes into the keyring once, by the application's own command; each start with a token gets a
# copy of that keyring and of the page's local storage, and nothing else of the preparing start. That
# start also leaves the frame of the sign-in screen that the starts without a token must settle on.
node "$here/start-once.mjs" prepare "$app" "$work/prepare" --api-url "$api_url" --token test-token \
  --screen-out "$work/sign-in.xwd" || { echo "could not prepare the signed-in home" >&2; exit 1; }
mkdir -p "$work/seed/data/com.zamrel.downloader"
cp -a "$work/prepare/data/keyrings" "$work/seed/data/"
cp -a "$work/prepare/data/com.zamrel.downloader/webview" "$work/seed/data/com.zamrel.downloader/"
node "$here/transfer-state.mjs" "$items" "$work/Downloads" > "$work/transfer-state.json"

declare -a minimal_start=() minimal_pss=() signin_start=() signin_pss=() main_start=() main_pss=() full_pss=()
declare -a minimal_tree=() main_tree=() minimal_uss=() main_uss=()
declare -a webkit_start=() webkit_pss=() webkit_uss=() webkit_tree=()
# One start; appends its figures to the arrays named by the contender.
start() {
  local name="$1" program="$2"
  shift 2
  local line
  line="$(node "$here/start-once.mjs" measure "$program" "$work/run-$round-$name" "$@")" \
    || { echo "$name start $round failed" >&2; exit 1; }
  echo "round $round $name: $line"
  local ms kib uss
  ms="$(sed -n 's/.*start_ms=\([0-9.]*\).*/\1/p' <<< "$line")"
  kib="$(sed -n 's/.*pss_kib=\([0-9]*\).*/\1/p' <<< "$line")"
  uss="$(sed -n 's/.*uss_kib=\([0-9]*\).*/\1/p' <<< "$line")"
  case "$name" in
    minimal) minimal_start+=("$ms"); minimal_pss+=("$kib"); minimal_uss+=("$uss"); minimal_tree+=("$line") ;;
    minimal_webkit) webkit_start+=("$ms"); webkit_pss+=("$kib"); webkit_uss+=("$uss"); webkit_tree+=("$line") ;;
    signin) signin_start+=("$ms"); signin_pss+=("$kib") ;;
    main) main_start+=("$ms"); main_pss+=("$kib"); main_uss+=("$uss"); main_tree+=("$line") ;;
    full) full_pss+=("$kib") ;;
  esac
  rm -rf "$work/run-$round-$name"
}

echo "application $app, minimal window $minimal, fake web service $api_url; $runs rounds"
for ((round = 0; round < runs; round++)); do
  start minimal "$minimal" --expect-colour 808080
  start minimal_webkit "$minimal" --program-arg --webkit-default-acceleration --expect-colour 808080
  start signin "$app" --expect-screen "$work/sign-in.xwd"
  start main "$app" --seed "$work/seed" --expect-main-layout "$api_url"
  start full "$app" --seed "$work/seed" --state "$work/transfer-state.json" --expect-main-layout "$api_url"
done

mib() { printf '%.1f' "$(echo "$1 / 1024" | bc -l)"; }
ratio() { printf '%.3f' "$(echo "$1 / $2" | bc -l)"; }
m_minimal_start="$(median "${minimal_start[@]}")"
m_webkit_start="$(median "${webkit_start[@]}")"
m_webkit_pss="$(median "${webkit_pss[@]}")"
m_signin_start="$(median "${signin_start[@]}")"
m_main_start="$(median "${main_start[@]}")"
m_minimal_pss="$(median "${minimal_pss[@]}")"
m_signin_pss="$(median "${signin_pss[@]}")"
m_main_pss="$(median "${main_pss[@]}")"
m_full_pss="$(median "${full_pss[@]}")"
printf '%-44s median %8.1f ms\n' "minimal window, blank page" "$m_minimal_start" \
  "minimal window, WebKit's acceleration policy" "$m_webkit_start" "sign-in screen" "$m_signin_start" \
  "main layout (stored token)" "$m_main_start"
printf '%-44s median %8s MiB PSS\n' "minimal window idle" "$(mib "$m_minimal_pss")" \
  "minimal window idle, WebKit's acceleration" "$(mib "$m_webkit_pss")" "sign-in screen idle" \
  "$(mib "$m_signin_pss")" "main layout idle" "$(mib "$m_main_pss")" "main layout, $items transfers queued" \
  "$(mib "$m_full_pss")"
printf '%-44s median %8s MiB private\n' "minimal window idle" "$(mib "$(median "${minimal_uss[@]}")")" \
  "minimal window idle, WebKit's acceleration" "$(mib "$(median "${webkit_uss[@]}")")" \
  "main layout idle" "$(mib "$(median "${main_uss[@]}")")"
tree_of() { sed -e 's/.*tree=//' -e 's/ .*//' <<< "$1"; }
echo "last minimal window tree (PSS KiB): $(tree_of "${minimal_tree[-1]}")"
echo "last minimal window tree, WebKit's acceleration (PSS KiB): $(tree_of "${webkit_tree[-1]}")"
echo "last main layout tree (PSS KiB): $(tree_of "${main_tree[-1]}")"
# PSS splits each shared page among every process on the machine that maps it, so other WebKit
# programs running meanwhile lower both sides; the private figures are not moved by them.
echo "main_layout_vs_minimal=$(ratio "$m_main_start" "$m_minimal_start") signin_pss_vs_minimal=$(ratio "$m_signin_pss" "$m_minimal_pss") private_vs_minimal=$(ratio "$(median "${main_uss[@]}")" "$(median "${minimal_uss[@]}")")"
echo "start_vs_minimal_webkit=$(ratio "$m_signin_start" "$m_webkit_start") pss_vs_minimal_webkit=$(ratio "$m_main_pss" "$m_webkit_pss") private_vs_minimal_webkit=$(ratio "$(median "${main_uss[@]}")" "$(median "${webkit_uss[@]}")")"
echo "RESULT start_vs_minimal=$(ratio "$m_signin_start" "$m_minimal_start") pss_vs_minimal=$(ratio "$m_main_pss" "$m_minimal_pss") pss_500_items_mib=$(((m_full_pss + 1023) / 1024))"
