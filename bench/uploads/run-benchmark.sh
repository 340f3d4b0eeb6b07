#!/usr/bin/env bash
# Upload benchmark, run by hand (never in CI): a 1 GiB pseudo-random file on tmpfs is uploaded in
# chunks by the upload command bodies (through a file handle, and again opening the file per chunk),
# with the chunk size and concurrency the front end would choose for it. Two stores on loopback:
# nginx WebDAV, each chunk PUT to a URL of its own, against `curl -T` of the whole file; and s3rver,
# a multipart upload to presigned part URLs, against `rclone copy`. Five runs each, interleaved,
# medians; each `_vs_` figure is our throughput divided by theirs in the same run. Every contender's
# stored bytes are checked against the source's SHA-256 once. The RESULT line uses the handle runs.
#
# curl sends over one connection and the front end's chunks go five at once, so the WebDAV upload
# through the handle also runs with one chunk at a time, curl's concurrency; both figures are
# printed. For the WebDAV contenders the CPU time (user + system) of the process under test, as the
# shell's getrusage of its waited-for children gives it, is printed per GiB. The load average at the
# start and the end is printed too: the figures are only as steady as the machine is quiet.
#
# RESULT keys: upload_vs_curl (five at once), upload_vs_rclone, upload_peak_rss_mib, then
# upload_vs_curl_one_connection, upload_cpu_s_per_gib and curl_cpu_s_per_gib (five at once against
# curl's one) and upload_cpu_vs_curl (their ratio, ours over curl's; below 1 is less CPU).
#
#   bench/uploads/run-benchmark.sh [path/to/zamrel-upload-harness]
#
# BENCH_RUNS and BENCH_SIZE_MIB shrink a run. Needs nginx (with its dav module), curl, node and npm,
# rclone and s3rver (in bench/uploads/node_modules), all of which scripts/setup installs (s3rver is
# installed on first use otherwise), and the release harness is built into build-dl/ when no harness
# is given and none is there.
set -euo pipefail
shopt -s inherit_errexit

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
# shellcheck source=../common.sh
source "$here/../common.sh"
harness="${1:-$repo/build-dl/bench/uploads/zamrel-upload-harness}"
runs="${BENCH_RUNS:-5}"
size_mib="${BENCH_SIZE_MIB:-1024}"
dav_port="${BENCH_PORT:-18492}"
s3_port="${BENCH_S3_PORT:-18493}"

for tool in nginx curl node npm sha256sum bc; do
  command -v "$tool" > /dev/null || { echo "missing $tool" >&2; exit 2; }
done
command -v rclone > /dev/null || { echo "missing rclone (bash scripts/setup installs it)" >&2; exit 2; }
ensure_release_harness "$repo" zamrel-upload-harness "$harness" $#
if [[ ! -f "$here/node_modules/s3rver/package.json" ]]; then
  echo "installing s3rver into $here/node_modules" >&2
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
fi

mem_dir="$(mktemp -d /dev/shm/zamrel-upload-bench-XXXXXX)"
dav="$mem_dir/dav"
s3_pid=""
cleanup() {
  [[ -f "$dav/nginx.pid" ]] && kill "$(cat "$dav/nginx.pid")" 2> /dev/null || true
  [[ -n "$s3_pid" ]] && kill "$s3_pid" 2> /dev/null || true
  [[ -n "$s3_pid" ]] && wait "$s3_pid" 2> /dev/null || true
  rm -rf "$mem_dir"
}
trap cleanup EXIT

# The front end's chunk geometry: at most 10000 chunks, a size tier by file size, 5 MiB..500 MiB.
choose_chunk_size() {
  local size="$1" floor tier
  floor=$(((size + 9999) / 10000))
  if ((size > 2147483648)); then tier=26214400; elif ((size > 104857600)); then tier=15728640; else tier=10485760; fi
  ((tier < floor)) && tier=$(((floor + 1048575) / 1048576 * 1048576))
  ((tier < 5242880)) && tier=5242880
  ((tier > 524288000)) && tier=524288000
  echo "$tier"
}
# The front end's chunks in flight per upload; neither store here is the B2 one.
choose_upload_concurrency() {
  local chunk="$1" is_b2="$2"
  if [[ "$is_b2" == true ]]; then echo 4; elif ((chunk > 209715200)); then echo 3; elif ((chunk > 104857600)); then echo 4; else echo 5; fi
}

source_file="$mem_dir/media.bin"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$source_file"
size_bytes="$(stat -c %s "$source_file")"
source_sha="$(sha256sum < "$source_file" | cut -d' ' -f1)"
chunk_bytes="$(choose_chunk_size "$size_bytes")"
concurrency="$(choose_upload_concurrency "$chunk_bytes" false)"

# nginx WebDAV
mkdir -p "$dav/store/.body" "$dav/logs"
sed -e "s|@PREFIX@|$dav|g" -e "s|@PORT@|$dav_port|g" -e "s|@USER@|$(id -un)|g" -e "s|@GROUP@|$(id -gn)|g" \
  "$here/nginx.conf.in" > "$dav/nginx.conf"
nginx -p "$dav" -c "$dav/nginx.conf" 2> "$dav/logs/start.log" \
  || { echo "nginx did not start: $(cat "$dav/logs/start.log")" >&2; exit 2; }
sleep 0.5
dav_url="http://127.0.0.1:$dav_port"
echo probe | curl -sf -o /dev/null -T - "$dav_url/probe" \
  || { echo "nginx WebDAV PUT failed: $(cat "$dav/logs/error.log")" >&2; exit 2; }

# s3rver with the one bucket, and rclone's view of it (no config file of the user's is read)
s3_url="http://127.0.0.1:$s3_port"
bucket=bench
node "$here/node_modules/s3rver/bin/s3rver.js" -d "$mem_dir/s3" -a 127.0.0.1 -p "$s3_port" --silent \
  --configure-bucket "$bucket" > "$mem_dir/s3rver.log" 2>&1 &
s3_pid=$!
for ((i = 0; i < 100; i++)); do
  curl -s -o /dev/null "$s3_url/" && break
  sleep 0.1
done
curl -s -o /dev/null "$s3_url/" || { echo "s3rver did not start: $(cat "$mem_dir/s3rver.log")" >&2; exit 2; }
export RCLONE_CONFIG=/dev/null
# The AWS SDK inside rclone cannot apply a CA bundle to rclone's own transport and refuses to start
# when one is set; the store is plain http on loopback.
unset AWS_CA_BUNDLE
export RCLONE_CONFIG_BENCHS3_TYPE=s3 RCLONE_CONFIG_BENCHS3_PROVIDER=Other RCLONE_CONFIG_BENCHS3_ENDPOINT="$s3_url"
export RCLONE_CONFIG_BENCHS3_ACCESS_KEY_ID=S3RVER RCLONE_CONFIG_BENCHS3_SECRET_ACCESS_KEY=S3RVER
export RCLONE_CONFIG_BENCHS3_FORCE_PATH_STYLE=true RCLONE_CONFIG_BENCHS3_REGION=us-east-1
s3() { node "$here/s3-multipart.mjs" "$@"; }
s3_delete() { curl -sf -o /dev/null -X DELETE "$(s3 presign DELETE "$s3_url" "$bucket" "$1")"; }

rss_log="$mem_dir/rss.log"
: > "$rss_log"

# Sets the variable named $1 to the CPU milliseconds (user + system) of all the children this shell
# has waited for, from the `times` builtin (getrusage of the children). Nothing here forks, so the
# figure changes only by the commands run between two readings.
children_cpu_ms() {
  local -n total="$1"
  local self kids
  times > "$mem_dir/times"
  { read -r self && read -r kids; } < "$mem_dir/times"
  local pattern='^([0-9]+)m([0-9]+)\.([0-9]{3})s ([0-9]+)m([0-9]+)\.([0-9]{3})s$'
  [[ "$kids" =~ $pattern ]] || { echo "cannot read the times builtin's output: $kids" >&2; exit 2; }
  local -a f=("${BASH_REMATCH[@]}")
  total=$(((10#${f[1]} + 10#${f[4]}) * 60000 + (10#${f[2]} + 10#${f[5]}) * 1000 + 10#${f[3]} + 10#${f[6]}))
}

# Times one run of the command and appends its seconds to the array named `into`, and its CPU seconds
# (its own and its waited-for children's) to the array named `into`_cpu; `prepare` (a command line)
# runs first, untimed. A command that reports "upload_seconds=" on standard error (the S3 driver) is
# taken at its word for the time. It runs in the caller's shell, so that a failed run ends the
# benchmark.
timed() {
  local -n into="$1" cpu_into="$1_cpu"
  local prepare="$2"
  shift 2
  eval "$prepare"
  local start end cpu_before cpu_after
  start="$(date +%s.%N)"
  children_cpu_ms cpu_before
  "$@" > /dev/null 2> "$mem_dir/run.err" || { echo "run failed: $* ($(cat "$mem_dir/run.err"))" >&2; exit 1; }
  children_cpu_ms cpu_after
  end="$(date +%s.%N)"
  sed -n 's/.*peak_rss_kib=\([0-9]*\).*/\1/p' "$mem_dir/run.err" >> "$rss_log"
  local own
  own="$(sed -n 's/^upload_seconds=\([0-9.]*\)$/\1/p' "$mem_dir/run.err")"
  into+=("${own:-$(echo "$end - $start" | bc -l)}")
  cpu_into+=("$(echo "($cpu_after - $cpu_before) / 1000" | bc -l)")
}

# Fails the benchmark unless the bytes on standard input are the source file.
check_sha() {
  local name="$1" got
  got="$(sha256sum | cut -d' ' -f1)"
  [[ "$got" == "$source_sha" ]] || { echo "$name stored bytes differ from the source (sha256 $got)" >&2; exit 1; }
}


load_average() { local one five fifteen rest; read -r one five fifteen rest < /proc/loadavg; echo "$one $five $fifteen"; }

echo "file: $size_bytes bytes on tmpfs; chunks of $chunk_bytes bytes, $concurrency at once; $runs runs each"
echo "load average at start: $(load_average) on $(nproc) CPUs"
declare -a dav_h=() dav_p=() dav_1=() curl_t=() s3_h=() s3_p=() rclone_t=()
declare -a dav_h_cpu=() dav_p_cpu=() dav_1_cpu=() curl_t_cpu=() s3_h_cpu=() s3_p_cpu=() rclone_t_cpu=()
for ((i = 0; i < runs; i++)); do
  timed dav_h 'rm -rf "$dav/store/handle"' \
    "$harness" "$source_file" "$chunk_bytes" "$concurrency" "$dav_url/handle/part-{part}"
  timed dav_p 'rm -rf "$dav/store/path"' \
    "$harness" "$source_file" "$chunk_bytes" "$concurrency" "$dav_url/path/part-{part}" --by-path
  timed dav_1 'rm -rf "$dav/store/one"' \
    "$harness" "$source_file" "$chunk_bytes" 1 "$dav_url/one/part-{part}"
  timed curl_t 'rm -rf "$dav/store/curl"' curl -sf -o /dev/null -T "$source_file" "$dav_url/curl/media.bin"
  timed s3_h 's3_delete handle.bin' \
    s3 upload "$s3_url" "$bucket" handle.bin "$source_file" "$chunk_bytes" "$concurrency" "$harness"
  timed s3_p 's3_delete path.bin' \
    s3 upload "$s3_url" "$bucket" path.bin "$source_file" "$chunk_bytes" "$concurrency" "$harness" --by-path
  timed rclone_t 's3_delete rclone/media.bin' rclone copy "$source_file" "benchs3:$bucket/rclone"
  if ((i == 0)); then
    for name in handle path one; do cat "$dav/store/$name"/part-* | check_sha "webdav $name"; done
    check_sha "webdav curl" < "$dav/store/curl/media.bin"
    for key in handle.bin path.bin rclone/media.bin; do
      curl -sf "$(s3 presign GET "$s3_url" "$bucket" "$key")" | check_sha "s3 $key"
    done
    echo "stored bytes match the source for every contender"
  fi
done

declare -A t=(
  [webdav_handle]="$(median "${dav_h[@]}")" [webdav_by_path]="$(median "${dav_p[@]}")"
  [webdav_one]="$(median "${dav_1[@]}")" [curl]="$(median "${curl_t[@]}")"
  [s3_handle]="$(median "${s3_h[@]}")" [s3_by_path]="$(median "${s3_p[@]}")" [rclone]="$(median "${rclone_t[@]}")"
)
# CPU seconds per GiB of the file, medians; only where the process under test is the uploader alone.
gib="$(echo "$size_bytes / 1073741824" | bc -l)"
per_gib() { printf '%.3f' "$(echo "$(median "$@") / $gib" | bc -l)"; }
declare -A cpu=(
  [webdav_handle]="$(per_gib "${dav_h_cpu[@]}")" [webdav_by_path]="$(per_gib "${dav_p_cpu[@]}")"
  [webdav_one]="$(per_gib "${dav_1_cpu[@]}")" [curl]="$(per_gib "${curl_t_cpu[@]}")"
)
for name in webdav_handle webdav_by_path webdav_one curl s3_handle s3_by_path rclone; do
  printf '%-15s median %7.3f s  %8.1f MiB/s' "$name" "${t[$name]}" "$(mibps "${t[$name]}")"
  [[ -n "${cpu[$name]:-}" ]] && printf '  cpu %6.3f s/GiB' "${cpu[$name]}"
  printf '\n'
done
# Throughput ratio = their time / our time; CPU ratio = our CPU / theirs.
ratio() { printf '%.3f' "$(echo "$1 / $2" | bc -l)"; }
echo "by path: upload_vs_curl=$(ratio "${t[curl]}" "${t[webdav_by_path]}") upload_vs_rclone=$(ratio "${t[rclone]}" "${t[s3_by_path]}")"
echo "webdav, $concurrency chunks at once (the front end's) against curl's one connection:" \
  "upload_vs_curl=$(ratio "${t[curl]}" "${t[webdav_handle]}") cpu_vs_curl=$(ratio "${cpu[webdav_handle]}" "${cpu[curl]}")"
echo "webdav, one chunk at a time (curl's concurrency):" \
  "upload_vs_curl=$(ratio "${t[curl]}" "${t[webdav_one]}") cpu_vs_curl=$(ratio "${cpu[webdav_one]}" "${cpu[curl]}")"
echo "load average at end: $(load_average)"
peak_rss_kib="$(sort -n "$rss_log" | tail -1)"
echo "RESULT upload_vs_curl=$(ratio "${t[curl]}" "${t[webdav_handle]}") upload_vs_rclone=$(ratio "${t[rclone]}" "${t[s3_handle]}") upload_peak_rss_mib=$(((peak_rss_kib + 1023) / 1024)) upload_vs_curl_one_connection=$(ratio "${t[curl]}" "${t[webdav_one]}") upload_cpu_s_per_gib=${cpu[webdav_handle]} curl_cpu_s_per_gib=${cpu[curl]} upload_cpu_vs_curl=$(ratio "${cpu[webdav_handle]}" "${cpu[curl]}")"
