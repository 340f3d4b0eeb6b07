#!/usr/bin/env bash
# Upload benchmark, run by hand (never in CI): a 1 GiB pseudo-random file on tmpfs is uploaded in
# chunks by the upload command bodies (through a file handle, and again opening the file per chunk),
# with the chunk size and concurrency the front end would choose for it. Two stores on loopback:
# nginx WebDAV, each chunk PUT to a URL of its own, against `curl -T` of the whole file; and s3rver,
# a multipart upload to presigned part URLs, against `rclone copy`. Five runs each, interleaved,
# medians; each `_vs_` figure is our throughput divided by theirs in the same run. Every contender's
# stored bytes are checked against the source's SHA-256 once. The RESULT line uses the handle runs.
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

# Times one run of the command and appends its seconds to the array named `into`; `prepare` (a
# command line) runs first, untimed. A command that reports "upload_seconds=" on standard error
# (the S3 driver) is taken at its word. It runs in the caller's shell, so that a failed run ends
# the benchmark.
timed() {
  local -n into="$1"
  local prepare="$2"
  shift 2
  eval "$prepare"
  local start end
  start="$(date +%s.%N)"
  "$@" > /dev/null 2> "$mem_dir/run.err" || { echo "run failed: $* ($(cat "$mem_dir/run.err"))" >&2; exit 1; }
  end="$(date +%s.%N)"
  sed -n 's/.*peak_rss_kib=\([0-9]*\).*/\1/p' "$mem_dir/run.err" >> "$rss_log"
  local own
  own="$(sed -n 's/^upload_seconds=\([0-9.]*\)$/\1/p' "$mem_dir/run.err")"
  into+=("${own:-$(echo "$end - $start" | bc -l)}")
}

# Fails the benchmark unless the bytes on standard input are the source file.
check_sha() {
  local name="$1" got
  got="$(sha256sum | cut -d' ' -f1)"
  [[ "$got" == "$source_sha" ]] || { echo "$name stored bytes differ from the source (sha256 $got)" >&2; exit 1; }
}


echo "file: $size_bytes bytes on tmpfs; chunks of $chunk_bytes bytes, $concurrency at once; $runs runs each"
declare -a dav_h=() dav_p=() curl_t=() s3_h=() s3_p=() rclone_t=()
for ((i = 0; i < runs; i++)); do
  timed dav_h 'rm -rf "$dav/store/handle"' \
    "$harness" "$source_file" "$chunk_bytes" "$concurrency" "$dav_url/handle/part-{part}"
  timed dav_p 'rm -rf "$dav/store/path"' \
    "$harness" "$source_file" "$chunk_bytes" "$concurrency" "$dav_url/path/part-{part}" --by-path
  timed curl_t 'rm -rf "$dav/store/curl"' curl -sf -o /dev/null -T "$source_file" "$dav_url/curl/media.bin"
  timed s3_h 's3_delete handle.bin' \
    s3 upload "$s3_url" "$bucket" handle.bin "$source_file" "$chunk_bytes" "$concurrency" "$harness"
  timed s3_p 's3_delete path.bin' \
    s3 upload "$s3_url" "$bucket" path.bin "$source_file" "$chunk_bytes" "$concurrency" "$harness" --by-path
  timed rclone_t 's3_delete rclone/media.bin' rclone copy "$source_file" "benchs3:$bucket/rclone"
  if ((i == 0)); then
    for name in handle path; do cat "$dav/store/$name"/part-* | check_sha "webdav $name"; done
    check_sha "webdav curl" < "$dav/store/curl/media.bin"
    for key in handle.bin path.bin rclone/media.bin; do
      curl -sf "$(s3 presign GET "$s3_url" "$bucket" "$key")" | check_sha "s3 $key"
    done
    echo "stored bytes match the source for every contender"
  fi
done

declare -A t=(
  [webdav_handle]="$(median "${dav_h[@]}")" [webdav_by_path]="$(median "${dav_p[@]}")" [curl]="$(median "${curl_t[@]}")"
  [s3_handle]="$(median "${s3_h[@]}")" [s3_by_path]="$(median "${s3_p[@]}")" [rclone]="$(median "${rclone_t[@]}")"
)
for name in webdav_handle webdav_by_path curl s3_handle s3_by_path rclone; do
  printf '%-15s median %7.3f s  %8.1f MiB/s\n' "$name" "${t[$name]}" "$(mibps "${t[$name]}")"
done
# Throughput ratio = their time / our time.
ratio() { printf '%.3f' "$(echo "$1 / $2" | bc -l)"; }
echo "by path: upload_vs_curl=$(ratio "${t[curl]}" "${t[webdav_by_path]}") upload_vs_rclone=$(ratio "${t[rclone]}" "${t[s3_by_path]}")"
peak_rss_kib="$(sort -n "$rss_log" | tail -1)"
echo "RESULT upload_vs_curl=$(ratio "${t[curl]}" "${t[webdav_handle]}") upload_vs_rclone=$(ratio "${t[rclone]}" "${t[s3_handle]}") upload_peak_rss_mib=$(((peak_rss_kib + 1023) / 1024))"
