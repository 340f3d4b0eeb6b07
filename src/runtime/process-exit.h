// The last steps of the process, whichever path ends it (the window's exit, a relaunch for an update):
// the steps registered at start-up, then the log flushed.
#pragma once

namespace zamrel {

// Registered at start-up, before any exit path can run; a step runs on the exiting thread.
void on_process_exit(void (*step)());

// Runs every registered step once, in the order they were registered, and flushes the log.
void prepare_process_exit();

}  // namespace zamrel
