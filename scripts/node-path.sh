# Sourced (not run) by every script that runs node or npm: when scripts/setup has installed the pinned
# Node.js of tools/node-runtime (it does so only where the system's node is too old for the front end),
# that node and its npm come first on PATH, so that the build, the tests, the sandbox and the benchmarks
# all run the same one. Otherwise PATH is left as it is.
zamrel_node_bin="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tools/node-runtime/node_modules/.bin"
if [ -x "$zamrel_node_bin/node" ]; then
  case "$PATH" in
    "$zamrel_node_bin" | "$zamrel_node_bin":*) ;;
    *) export PATH="$zamrel_node_bin:$PATH" ;;
  esac
  # Debian's own node trusts the system's certificate store; this build trusts only its bundled roots
  # unless told to, and a machine behind a TLS-inspecting proxy has that proxy's root in the store only.
  export NODE_USE_SYSTEM_CA="${NODE_USE_SYSTEM_CA:-1}"
fi
unset zamrel_node_bin
