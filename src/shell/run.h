// Process start-up: plugins, AppState, the hook and the dispatcher, the context on an 8 MiB
// thread, the shell and its event loop. Never returns: the process ends with 0 or 101, or with
// 0 or 2 when the command line is answered before any of that (--help, --version, a misuse), or
// with 0 when another instance already runs and was brought to the front.
#pragma once

namespace zamrel {

[[noreturn]] void run(int argc, char** argv);

}  // namespace zamrel
