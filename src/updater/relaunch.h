// Ending the process for a relaunch or an installation: the log is flushed, then the process
// leaves at once with code 0, without running static destructors under live tasks.
#pragma once

#include <string>
#include <vector>

namespace zamrel {

[[noreturn]] void exit_process(int code);

// The running executable and the arguments it was started with.
std::vector<std::string> current_command_line();

// Starts this executable again with the same arguments and environment, then ends this process
// with code 0. Returns only when the new process could not be started, with the reason: the
// running application then stays rather than vanishing.
std::string restart_process();

}  // namespace zamrel
