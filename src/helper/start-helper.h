// The local media helper: a loopback HTTP service for an outside editor extension.
#pragma once

#include <memory>
#include <stop_token>

#include "helper/server.h"

namespace zamrel {

// Binds the first free port of 48123–48135 on 127.0.0.1, writes the lockfile and serves until the
// process ends. Failures are logged and stay inside the task.
void start_helper(std::stop_token stop);

// Ends the programs of every job of the helper that start_helper started and waits for them, for the
// process's exit: they would otherwise run on, orphaned. Nothing when no helper runs.
void stop_helper_jobs();

// The same start-up with its own settings; returns the running server, or null when none could start.
// The service stops when `stop` is requested.
std::shared_ptr<HelperServer> start_helper_server(std::stop_token stop, ServerOptions options);

}  // namespace zamrel
