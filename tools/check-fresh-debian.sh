#!/usr/bin/env bash
# Run by hand as root, never in CI: checks that the README's test command works on a stock Debian 12.
# It makes a minimal bookworm root with debootstrap (from the mirror this machine's apt uses), clones
# this checkout's committed HEAD into it, and runs `bash scripts/setup && bash scripts/test` there as
# root with a clean environment, as on a new machine; then prints the times and the last lines.
#
#   tools/check-fresh-debian.sh [--root <empty folder>] [--mirror <url>] [--keep] [--changes [<path>...]]
#
#   --root     where to make the root (default: a new folder under /var/tmp); the log goes beside it
#   --mirror   the Debian mirror (default: the first bookworm one in /etc/apt/sources.list*)
#   --keep     keep the root afterwards (it is removed otherwise)
#   --changes  also copy the work tree's uncommitted changes (of the paths given, or all) over the clone
#
# The host's extra trusted CA certificates (/usr/local/share/ca-certificates) are copied into the
# root, which a machine behind a TLS-inspecting proxy needs. /proc, /sys and /dev (with /dev/pts and
# /dev/shm) are bind-mounted; on exit every process left in the root is ended and every mount below
# it is undone.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
root=
mirror=
keep=
changes=
change_paths=()
while (($#)); do
  case "$1" in
    --root) root=${2:?--root needs a folder}; shift 2 ;;
    --mirror) mirror=${2:?--mirror needs a URL}; shift 2 ;;
    --keep) keep=1; shift ;;
    --changes) changes=1; shift; change_paths=("$@"); break ;;
    *) echo "unknown option $1 (see the head of $0)" >&2; exit 2 ;;
  esac
done

[ "$(id -u)" = 0 ] || { echo "run it as root: debootstrap, chroot and the mounts need it" >&2; exit 2; }
for tool in debootstrap git chroot mount umount; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install debootstrap)" >&2; exit 2; }
done

# The first bookworm mirror of apt's own sources, one-line (.list) or deb822 (.sources) style.
apt_mirror() {
  local lists=() sources=()
  shopt -s nullglob
  lists=(/etc/apt/sources.list /etc/apt/sources.list.d/*.list)
  sources=(/etc/apt/sources.list.d/*.sources)
  shopt -u nullglob
  for file in "${lists[@]}"; do
    [ -f "$file" ] || continue
    awk '$1 == "deb" { i = 2; if ($i ~ /^\[/) { while (i < NF && $i !~ /\]$/) i++; i++ }
      if ($(i + 1) == "bookworm") { print $i; exit } }' "$file"
  done
  ((${#sources[@]})) || return 0
  awk 'BEGIN { RS = ""; FS = "\n" }
    { types = uris = suites = ""; enabled = "yes"
      for (i = 1; i <= NF; i++) {
        if ($i ~ /^#/) continue
        split($i, kv, ":[ \t]*"); value = substr($i, length(kv[1]) + 2); sub(/^[ \t]+/, "", value)
        if (kv[1] == "Types") types = value; else if (kv[1] == "URIs") uris = value
        else if (kv[1] == "Suites") suites = value; else if (kv[1] == "Enabled") enabled = value
      }
      if (enabled != "no" && (" " types " ") ~ / deb / && (" " suites " ") ~ / bookworm /) { split(uris, u, " "); print u[1]; exit } }' \
    "${sources[@]}"
}
[ -n "$mirror" ] || mirror=$(apt_mirror | head -n 1)
[ -n "$mirror" ] || { echo "no bookworm mirror in /etc/apt/sources.list*: give one with --mirror" >&2; exit 2; }

if [ -z "$root" ]; then
  root=$(mktemp -d /var/tmp/zamrel-fresh-debian-XXXXXX)
elif [ -e "$root" ] && [ -n "$(ls -A "$root")" ]; then
  echo "$root is not empty" >&2
  exit 2
fi
mkdir -p "$root"
root=$(cd "$root" && pwd -P)
log=$root.log
: >"$log"

# Ends what still runs inside the root (a server a test left behind would keep a mount busy), then
# undoes every mount below it, the deepest first.
cleanup() {
  local pids=() pid mounts=()
  for pid in /proc/[0-9]*; do
    [ "$(readlink "$pid/root" 2>/dev/null)" = "$root" ] && pids+=("${pid#/proc/}")
  done
  if ((${#pids[@]})); then
    kill "${pids[@]}" 2>/dev/null || true
    sleep 2
    kill -9 "${pids[@]}" 2>/dev/null || true
  fi
  mapfile -t mounts < <(awk -v root="$root" '$5 == root || index($5, root "/") == 1 { print $5 }' /proc/self/mountinfo | sort -r)
  for mount_point in "${mounts[@]}"; do
    umount "$mount_point" 2>/dev/null || umount -l "$mount_point"
  done
  if awk -v root="$root" 'index($5, root "/") == 1 { found = 1 } END { exit !found }' /proc/self/mountinfo; then
    echo "still mounted below $root:" >&2
    awk -v root="$root" 'index($5, root "/") == 1 { print "  " $5 }' /proc/self/mountinfo >&2
  elif [ -z "$keep" ]; then
    rm -rf --one-file-system "$root"
  fi
}
trap cleanup EXIT

say() { echo "check-fresh-debian: $*" | tee -a "$log" >&2; }
clock() { date +%s; }
started=$(clock)

say "debootstrap bookworm into $root from $mirror (log: $log)"
debootstrap bookworm "$root" "$mirror" >>"$log" 2>&1 || { tail -n 20 "$log" >&2; say "debootstrap failed"; exit 1; }
bootstrapped=$(clock)

mkdir -p "$root/usr/local/share/ca-certificates"
shopt -s nullglob
extra_certs=(/usr/local/share/ca-certificates/*.crt)
shopt -u nullglob
((${#extra_certs[@]} == 0)) || cp "${extra_certs[@]}" "$root/usr/local/share/ca-certificates/"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
# What the installer and the first boot give a real machine and debootstrap does not.
[ -e "$root/etc/hosts" ] || printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
# With no init running, a package's service would be started by its install script on this machine's
# own network (nginx on port 80 among them); apt is told not to start any, as in any chroot.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"

checkout=/root/zamrel
git clone --quiet --no-hardlinks "$repo" "$root$checkout"
state="committed HEAD $(git -C "$repo" rev-parse --short HEAD)"
if [ -n "$changes" ]; then
  # Modified and new files (not ignored) are copied as they are in the work tree; deleted ones removed.
  mapfile -d '' -t changed < <(git -C "$repo" ls-files -z -m -o --exclude-standard -- "${change_paths[@]}")
  mapfile -d '' -t deleted < <(git -C "$repo" ls-files -z -d -- "${change_paths[@]}")
  for file in "${changed[@]}"; do
    [ -e "$repo/$file" ] && (cd "$repo" && cp -a --parents -- "$file" "$root$checkout/")
  done
  for file in "${deleted[@]}"; do rm -f -- "$root$checkout/$file"; done
  state="$state with ${#changed[@]} changed and ${#deleted[@]} deleted files of the work tree"
fi
say "cloned $state into $checkout"

for dir in proc sys dev dev/pts dev/shm; do
  mkdir -p "$root/$dir"
  mount --bind "/$dir" "$root/$dir"
done

# A clean login environment, as root has it on a new machine: none of this one's variables. The tests
# run in a network namespace of their own (loopback only, as they need): the root shares this machine's
# network, where other work may hold the loopback ports that they use, and a new machine would not.
# shellcheck disable=SC2016 # expanded by the shell inside the root
run_in_root='
cd "$0"
start=$(date +%s)
status=0
bash scripts/setup || status=$?
set_up=$(date +%s)
echo "check-fresh-debian: scripts/setup exited $status after $((set_up - start)) s"
if [ "$status" = 0 ]; then
  unshare -n bash -c "ip link set lo up && exec bash scripts/test" || status=$?
  echo "check-fresh-debian: scripts/test exited $status after $(($(date +%s) - set_up)) s"
fi
exit "$status"
'
say "running: bash scripts/setup && bash scripts/test (follow it with: tail -f $log)"
status=0
chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  LANG=C.UTF-8 TERM="${TERM:-dumb}" /bin/bash -c "$run_in_root" "$checkout" </dev/null >>"$log" 2>&1 || status=$?
finished=$(clock)

echo
echo "--- last lines of $log"
tail -n 30 "$log"
echo "---"
say "debootstrap $((bootstrapped - started)) s; setup and test $((finished - bootstrapped)) s; in all $(((finished - started) / 60)) min $(((finished - started) % 60)) s; exit $status ($state)"
exit "$status"
