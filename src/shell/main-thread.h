// Handing work to the GTK main thread, which owns the window, the webview and every WebKit call,
// and ending its event loop with the process's exit code.
#pragma once

#include <functional>

namespace zamrel {

// Runs `fn` on the main loop's thread: at once when called there, else queued in call order.
void run_on_main(std::function<void()> fn);

// Runs the GTK event loop on the calling thread until end_event_loop; returns the exit code.
int run_event_loop();
// Asks the running event loop to end with `code`; false when no loop is running. Main thread only.
bool end_event_loop(int code);

// For measuring how long the main loop is held up (a benchmark's probe, started only when the
// environment names a file in ZAMREL_MAIN_LOOP_PROBE): a timer due every 2 ms notes how late it
// runs, and each tenth of a second a line "<milliseconds since start> <longest lateness in ms>" is
// added to the file. Main thread only.
void start_main_loop_probe_from_environment();

}  // namespace zamrel
