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

}  // namespace zamrel
