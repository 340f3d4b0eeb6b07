// Queued calls are idle sources of the default main context, so they run in the order queued.
#include "shell/main-thread.h"

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace zamrel {
namespace {

// Runs the GTK main loop, passes work to it and ends it with an exit code. These variables have no
// lock, so they belong to the main thread: end_event_loop stores the code, and run_event_loop
// returns it once gtk_main ends. An optional timer measures how late the loop gets to its work.
bool g_loop_running = false;
bool g_loop_ending = false;
int g_exit_code = 0;

struct LoopProbe {
  std::FILE* out = nullptr;
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point last_tick;
  std::chrono::steady_clock::time_point line_due;
  double longest_ms = 0;
};

constexpr auto kProbeTick = std::chrono::milliseconds(2);
constexpr auto kProbeLine = std::chrono::milliseconds(100);

gboolean probe_tick(gpointer data) {
  auto& probe = *static_cast<LoopProbe*>(data);
  const auto now = std::chrono::steady_clock::now();
  // Lateness is the time since the last tick less the 2 ms it was due in: a gap of 9 ms counts as
  // 7 ms late.
  const double late = std::chrono::duration<double, std::milli>(now - probe.last_tick - kProbeTick).count();
  if (late > probe.longest_ms) probe.longest_ms = late;
  probe.last_tick = now;
  if (now >= probe.line_due) {
    const double at = std::chrono::duration<double, std::milli>(now - probe.start).count();
    std::fprintf(probe.out, "%.1f %.2f\n", at, probe.longest_ms);
    std::fflush(probe.out);
    // Starting over keeps a long stall out of the lines that follow.
    probe.longest_ms = 0;
    probe.line_due = now + kProbeLine;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void start_main_loop_probe_from_environment() {
  const char* path = std::getenv("ZAMREL_MAIN_LOOP_PROBE");
  if (!path || !*path) return;
  std::FILE* out = std::fopen(path, "we");
  if (!out) return;
  const auto now = std::chrono::steady_clock::now();
  auto* probe = new LoopProbe{out, now, now, now + kProbeLine, 0};
  // At the default priority, as the page's calls and events are.
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(kProbeTick.count()), probe_tick, probe, nullptr);
}

void run_on_main(std::function<void()> fn) {
  // The C callback carries only one pointer, so the function moves to the heap. G_SOURCE_REMOVE
  // makes it run once, and the destroy callback then deletes it.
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
