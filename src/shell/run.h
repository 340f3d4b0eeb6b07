// Process start-up: plugins, AppState, the hook and the dispatcher, the context on an 8 MiB
// thread, the shell and its event loop. Never returns: the process ends with 0 or 101.
#pragma once

namespace zamrel {

[[noreturn]] void run(int argc, char** argv);

}  // namespace zamrel
