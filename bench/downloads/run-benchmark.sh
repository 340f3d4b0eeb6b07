#!/usr/bin/env bash
# Download benchmark, run by hand (never in CI): nginx on loopback serves a 1 GiB pseudo-random file
# from tmpfs; our single-stream engine is timed against `curl -o` and our parallel engine (8 workers)
# against `aria2c -x8 -s8 -k32M`, unthrottled and with nginx `limit_rate 20m` per connection, with
# the output on tmpfs and again on the real disk. Five runs each, medians; each `_vs_` figure is our
# throughput divided by theirs in the same run. Our engines sync their file before they answer, so
# curl's and aria2c's runs end with a `sync` of their output file, inside the time measured. Beside
# the times, the CPU time (user + system) of each contender's processes is given per GiB moved. The
# RESULT line uses the tmpfs figures (the engines alone); the disk figures are printed above it.
# Every contender's file is checked against the source's SHA-256 once on each file system.
#
#   bench/downloads/run-benchmark.sh [path/to/zamrel-download-harness]
#
# Without an argument the release harness in build-dl/ is used, and built first when it is missing.
set -euo pipefail
shopt -s inherit_errexit

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
# shellcheck source=../common.sh
source "$here/../common.sh"
harness="${1:-$repo/build-dl/bench/downloads/zamrel-download-harness}"
runs="${BENCH_RUNS:-5}"
size_mib="${BENCH_SIZE_MIB:-1024}"
port="${BENCH_PORT:-18491}"
mem_dir="$(mktemp -d /dev/shm/zamrel-bench-XXXXXX)"
disk_dir="$(mktemp -d "${BENCH_DISK_DIR:-/var/tmp}/zamrel-bench-XXXXXX")"

for tool in nginx curl aria2c; do
  command -v "$tool" > /dev/null || { echo "missing $tool" >&2; exit 2; }
done
ensure_release_harness "$repo" zamrel-download-harness "$harness" $#

cleanup() {
  [[ -f "$mem_dir/nginx.pid" ]] && kill "$(cat "$mem_dir/nginx.pid")" 2> /dev/null || true
  rm -rf "$mem_dir" "$disk_dir"
}
trap cleanup EXIT

mkdir -p "$mem_dir/root" "$mem_dir/logs"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$mem_dir/root/media.bin"
size_bytes="$(stat -c %s "$mem_dir/root/media.bin")"
source_sha="$(sha256sum < "$mem_dir/root/media.bin" | cut -d' ' -f1)"
cat > "$mem_dir/nginx.conf" << CONF
worker_processes 4;
error_log $mem_dir/logs/error.log;
pid $mem_dir/nginx.pid;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $mem_dir/logs/body;
  proxy_temp_path $mem_dir/logs/proxy;
  fastcgi_temp_path $mem_dir/logs/fastcgi;
  uwsgi_temp_path $mem_dir/logs/uwsgi;
  scgi_temp_path $mem_dir/logs/scgi;
  server {
    listen 127.0.0.1:$port;
    root $mem_dir/root;
    location /limited/ { alias $mem_dir/root/; limit_rate 20m; }
  }
}
CONF
chmod 755 "$mem_dir" "$mem_dir/root"
chmod 644 "$mem_dir/root/media.bin"
nginx -p "$mem_dir" -c "$mem_dir/nginx.conf"
sleep 0.5
curl -sf -o /dev/null -r 0-0 "http://127.0.0.1:$port/media.bin" || { echo "nginx did not start: $(cat "$mem_dir/logs/error.log")" >&2; exit 2; }
fast="http://127.0.0.1:$port/media.bin"
limited="http://127.0.0.1:$port/limited/media.bin"

rss_log="$mem_dir/rss.log"
: > "$rss_log"

# One contender's run: the command, then, for a peer ("peer" as the first argument, "ours"
# otherwise), a sync of the file it wrote, as our engines sync theirs.
contender() {
  local kind="$1" file="$2" err="$3"
  shift 3
  "$@" > /dev/null 2> "$err" || return 1
  [[ "$kind" == ours ]] || sync "$file"
}

# Times one run of the command, which writes `file`, and appends its seconds to the array named
# `into` and the CPU seconds (user + system) of its processes to the array named `cpu_into`; the
# output folder is emptied first. In the first round (of `measure`) the file's SHA-256 is then
# checked, untimed. It runs in the caller's shell, so that a failed run ends the benchmark.
timed() {
  local -n into="$1" cpu_into="$2"
  local out="$3" file="$4" kind="$5"
  shift 5
  rm -rf "$out"/* "$out"/.[!.]* 2> /dev/null || true
  sync
  # Bash's `time` counts the processes the timed command started and waited for.
  local TIMEFORMAT='%R %U %S' times wall user system
  times="$( { time contender "$kind" "$file" "$out.err" "$@"; } 2>&1)" \
    || { echo "run failed: $* ($(cat "$out.err"))" >&2; exit 1; }
  read -r wall user system <<< "$times"
  sed -n 's/.*peak_rss_kib=\([0-9]*\).*/\1/p' "$out.err" >> "$rss_log"
  if ((round == 0)); then
    local got
    got="$(sha256sum < "$file" | cut -d' ' -f1)"
    [[ "$got" == "$source_sha" ]] || { echo "run wrote other bytes than the source: $* (sha256 $got)" >&2; exit 1; }
  fi
  into+=("$wall")
  cpu_into+=("$(echo "$user + $system" | bc -l)")
}


# Runs every contender once per round, interleaved, and prints "name median_seconds median_cpu_seconds"
# lines.
measure() {
  local out="$1"
  mkdir -p "$out"
  local -a ours_r=() curl_r=() ours_p=() aria_p=() ours_pl=() aria_pl=()
  local -a ours_r_cpu=() curl_r_cpu=() ours_p_cpu=() aria_p_cpu=() ours_pl_cpu=() aria_pl_cpu=()
  local -a aria=(aria2c -q --allow-overwrite=true --file-allocation=none -x8 -s8 -k32M -d "$out" -o a.bin)
  local round
  for ((round = 0; round < runs; round++)); do
    timed ours_r ours_r_cpu "$out" "$out/r.bin" ours "$harness" resumable "$fast" "$out/r.bin" bench-r
    timed curl_r curl_r_cpu "$out" "$out/c.bin" peer curl -s -o "$out/c.bin" "$fast"
    timed ours_p ours_p_cpu "$out" "$out/p.bin" ours "$harness" parallel "$fast" "$out/p.bin" bench-p --workers 8
    timed aria_p aria_p_cpu "$out" "$out/a.bin" peer "${aria[@]}" "$fast"
    timed ours_pl ours_pl_cpu "$out" "$out/p.bin" ours "$harness" parallel "$limited" "$out/p.bin" bench-pl --workers 8
    timed aria_pl aria_pl_cpu "$out" "$out/a.bin" peer "${aria[@]}" "$limited"
  done
  echo "resumable $(median "${ours_r[@]}") $(median "${ours_r_cpu[@]}")"
  echo "curl $(median "${curl_r[@]}") $(median "${curl_r_cpu[@]}")"
  echo "parallel $(median "${ours_p[@]}") $(median "${ours_p_cpu[@]}")"
  echo "aria2c $(median "${aria_p[@]}") $(median "${aria_p_cpu[@]}")"
  echo "parallel_limited $(median "${ours_pl[@]}") $(median "${ours_pl_cpu[@]}")"
  echo "aria2c_limited $(median "${aria_pl[@]}") $(median "${aria_pl_cpu[@]}")"
}

report() {
  local label="$1" results="$2"
  local -A t cpu
  while read -r name seconds cpu_seconds; do
    t[$name]="$seconds"
    cpu[$name]="$(echo "$cpu_seconds * 1073741824 / $size_bytes" | bc -l)"
  done <<< "$results"
  for name in resumable curl parallel aria2c parallel_limited aria2c_limited; do
    printf '%s %-17s median %7.3f s  %8.1f MiB/s  %6.2f CPU s/GiB\n' "$label" "$name" "${t[$name]}" \
      "$(mibps "${t[$name]}")" "${cpu[$name]}"
  done
  # Throughput ratio = their time / our time; CPU ratio = our CPU time / theirs (below 1: we use less).
  vs_curl="$(printf '%.3f' "$(echo "${t[curl]} / ${t[resumable]}" | bc -l)")"
  vs_aria="$(printf '%.3f' "$(echo "${t[aria2c]} / ${t[parallel]}" | bc -l)")"
  vs_aria_l="$(printf '%.3f' "$(echo "${t[aria2c_limited]} / ${t[parallel_limited]}" | bc -l)")"
  local vs_resumable cpu_vs_curl cpu_vs_aria
  vs_resumable="$(printf '%.3f' "$(echo "${t[resumable]} / ${t[parallel]}" | bc -l)")"
  cpu_vs_curl="$(printf '%.3f' "$(echo "${cpu[resumable]} / ${cpu[curl]}" | bc -l)")"
  cpu_vs_aria="$(printf '%.3f' "$(echo "${cpu[parallel]} / ${cpu[aria2c]}" | bc -l)")"
  echo "$label resumable_vs_curl=$vs_curl parallel_vs_aria2c=$vs_aria parallel_vs_aria2c_limited=$vs_aria_l" \
    "parallel_vs_resumable=$vs_resumable resumable_cpu_vs_curl=$cpu_vs_curl parallel_cpu_vs_aria2c=$cpu_vs_aria"
}

echo "file: $size_bytes bytes on tmpfs, served by nginx on 127.0.0.1:$port; $runs runs each"
disk_results="$(measure "$disk_dir/out")"
report disk "$disk_results"
mem_results="$(measure "$mem_dir/out")"
report tmpfs "$mem_results"
peak_rss_kib="$(sort -n "$rss_log" | tail -1)"
echo "RESULT resumable_vs_curl=$vs_curl parallel_vs_aria2c=$vs_aria parallel_vs_aria2c_limited=$vs_aria_l parallel_peak_rss_mib=$(( (peak_rss_kib + 1023) / 1024 ))"
