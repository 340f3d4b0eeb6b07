#!/usr/bin/env bash
# Download benchmark, run by hand (never in CI): nginx on loopback serves a 1 GiB pseudo-random file
# from tmpfs; our single-stream engine is timed against `curl -o` and our parallel engine (8 workers)
# against `aria2c -x8 -s8 -k32M`, unthrottled and with nginx `limit_rate 20m` per connection, with
# the output on tmpfs and again on the real disk. Five runs each, medians; each `_vs_` figure is our
# throughput divided by theirs in the same run. The RESULT line uses the tmpfs figures (the engines
# alone); the disk figures are printed above it. Every contender's file is checked against the
# source's SHA-256 once on each file system.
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

# Times one run of the command, which writes `file`, and appends its seconds to the array named
# `into`; the output folder is emptied first. In the first round (of `measure`) the file's SHA-256
# is then checked, untimed. It runs in the caller's shell, so that a failed run ends the benchmark.
timed() {
  local -n into="$1"
  local out="$2" file="$3"
  shift 3
  rm -rf "$out"/* "$out"/.[!.]* 2> /dev/null || true
  sync
  local start end
  start="$(date +%s.%N)"
  "$@" > /dev/null 2> "$out.err" || { echo "run failed: $* ($(cat "$out.err"))" >&2; exit 1; }
  end="$(date +%s.%N)"
  sed -n 's/.*peak_rss_kib=\([0-9]*\).*/\1/p' "$out.err" >> "$rss_log"
  if ((round == 0)); then
    local got
    got="$(sha256sum < "$file" | cut -d' ' -f1)"
    [[ "$got" == "$source_sha" ]] || { echo "run wrote other bytes than the source: $* (sha256 $got)" >&2; exit 1; }
  fi
  into+=("$(echo "$end - $start" | bc -l)")
}


# Runs every contender once per round, interleaved, and prints "name median_seconds" lines.
measure() {
  local out="$1"
  mkdir -p "$out"
  local -a ours_r=() curl_r=() ours_p=() aria_p=() ours_pl=() aria_pl=()
  local round
  for ((round = 0; round < runs; round++)); do
    timed ours_r "$out" "$out/r.bin" "$harness" resumable "$fast" "$out/r.bin" bench-r
    timed curl_r "$out" "$out/c.bin" curl -s -o "$out/c.bin" "$fast"
    timed ours_p "$out" "$out/p.bin" "$harness" parallel "$fast" "$out/p.bin" bench-p --workers 8
    timed aria_p "$out" "$out/a.bin" aria2c -q --allow-overwrite=true --file-allocation=none -x8 -s8 -k32M -d "$out" -o a.bin "$fast"
    timed ours_pl "$out" "$out/p.bin" "$harness" parallel "$limited" "$out/p.bin" bench-pl --workers 8
    timed aria_pl "$out" "$out/a.bin" aria2c -q --allow-overwrite=true --file-allocation=none -x8 -s8 -k32M -d "$out" -o a.bin "$limited"
  done
  echo "resumable $(median "${ours_r[@]}")"
  echo "curl $(median "${curl_r[@]}")"
  echo "parallel $(median "${ours_p[@]}")"
  echo "aria2c $(median "${aria_p[@]}")"
  echo "parallel_limited $(median "${ours_pl[@]}")"
  echo "aria2c_limited $(median "${aria_pl[@]}")"
}

report() {
  local label="$1" results="$2"
  local -A t
  while read -r name seconds; do t[$name]="$seconds"; done <<< "$results"
  for name in resumable curl parallel aria2c parallel_limited aria2c_limited; do
    printf '%s %-17s median %7.3f s  %8.1f MiB/s\n' "$label" "$name" "${t[$name]}" "$(mibps "${t[$name]}")"
  done
  # Throughput ratio = their time / our time.
  vs_curl="$(printf '%.3f' "$(echo "${t[curl]} / ${t[resumable]}" | bc -l)")"
  vs_aria="$(printf '%.3f' "$(echo "${t[aria2c]} / ${t[parallel]}" | bc -l)")"
  vs_aria_l="$(printf '%.3f' "$(echo "${t[aria2c_limited]} / ${t[parallel_limited]}" | bc -l)")"
  echo "$label resumable_vs_curl=$vs_curl parallel_vs_aria2c=$vs_aria parallel_vs_aria2c_limited=$vs_aria_l"
}

echo "file: $size_bytes bytes on tmpfs, served by nginx on 127.0.0.1:$port; $runs runs each"
disk_results="$(measure "$disk_dir/out")"
report disk "$disk_results"
mem_results="$(measure "$mem_dir/out")"
report tmpfs "$mem_results"
peak_rss_kib="$(sort -n "$rss_log" | tail -1)"
echo "RESULT resumable_vs_curl=$vs_curl parallel_vs_aria2c=$vs_aria parallel_vs_aria2c_limited=$vs_aria_l parallel_peak_rss_mib=$(( (peak_rss_kib + 1023) / 1024 ))"
