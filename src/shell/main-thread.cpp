// Queued calls are idle sources of the default main context, so they run in the order queued.
#include "shell/main-thread.h"

#include <gtk/gtk.h>

namespace zamrel {
namespace {

bool g_loop_running = false;
bool g_loop_ending = false;
int g_exit_code = 0;

}  // namespace

void run_on_main(std::function<void()> fn) {
  auto* call = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      call, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

int run_event_loop() {
  g_loop_running = true;
  gtk_main();
  g_loop_running = false;
  return g_exit_code;
}

bool end_event_loop(int code) {
  if (!g_loop_running) return false;
  // The first request decides the code: a later window destroy must not turn 101 into 0.
  if (!g_loop_ending) {
    g_loop_ending = true;
    g_exit_code = code;
    gtk_main_quit();
  }
  return true;
}

}  // namespace zamrel
