// The local media helper: a loopback HTTP service for an outside editor extension.
#pragma once

#include <stop_token>

namespace zamrel::helper {

// Binds the first free port of 48123–48135 on 127.0.0.1, writes the lockfile and serves until the
// process ends. Failures are logged and stay inside the task.
void start_helper(std::stop_token stop);

}  // namespace zamrel::helper
