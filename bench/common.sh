# Shared by the benchmark scripts (sourced, not run): building the release harness they measure, and
# the arithmetic of their reports.

# The Node.js that the build and the tests run (scripts/setup's pinned one where it installed it).
# shellcheck source=../scripts/node-path.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/node-path.sh"

# Builds the release tree's harness target into build-dl/ when the harness is missing and the caller
# was given no harness of its own; fails when there is still none.
#   ensure_release_harness <repo> <target> <harness path> <number of the caller's arguments>
ensure_release_harness() {
  local repo="$1" target="$2" harness="$3" given="$4"
  if [[ ! -x "$harness" && "$given" -eq 0 ]]; then
    echo "building the release harness in $repo/build-dl" >&2
    cmake -S "$repo" -B "$repo/build-dl" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZAMREL_APP=OFF > /dev/null
    cmake --build "$repo/build-dl" -j 4 --target "$target"
  fi
  [[ -x "$harness" ]] || { echo "missing harness $harness (build $target)" >&2; exit 2; }
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# MiB per second for `size_bytes` (set by the caller) moved in $1 seconds.
mibps() { echo "$size_bytes / $1 / 1048576" | bc -l; }
