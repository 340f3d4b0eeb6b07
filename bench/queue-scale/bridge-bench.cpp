// Page calls through the real window under a display: a tiny call's round trip as the page sees it,
// alone and right behind a save of a long queue, the save's own round trip, and the longest time the
// window's main loop stood still meanwhile (the main thread owns the window: while it works on a
// message, nothing else of the window moves).
//   zamrel-bridge-bench [--items N] [--runs N]       (run under a display, e.g. xvfb-run)
// Prints one line: BRIDGE tiny_call_ms=… tiny_shell_call_ms=… tiny_call_behind_save_ms=… save_call_ms=…
// main_loop_longest_stall_ms=… (medians; a save's round trip includes the page's own JSON.stringify).
#include <gtk/gtk.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/app-context.h"
#include "shell/window.h"

namespace {

// The value of a script run in the page, as JSON text.
std::string page_value(const std::string& script) {
  std::optional<std::string> value;
  webkit_web_view_evaluate_javascript(
      zamrel::main_webview(), script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        auto& out = *static_cast<std::optional<std::string>*>(data);
        JSCValue* answer = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        char* text = answer ? jsc_value_to_json(answer, 0) : nullptr;
        out = text ? text : "null";
        g_free(text);
        if (answer) g_object_unref(answer);
      },
      &value);
  while (!value) gtk_main_iteration_do(TRUE);
  return *value;
}

// The longest gap between two turns of the main loop, looked at every millisecond.
struct StallWatch {
  gint64 last = 0;
  gint64 longest = 0;
  static gboolean tick(gpointer data) {
    auto* watch = static_cast<StallWatch*>(data);
    const gint64 now = g_get_monotonic_time();
    if (watch->last) watch->longest = std::max(watch->longest, now - watch->last);
    watch->last = now;
    return G_SOURCE_CONTINUE;
  }
};

// The page's part: records shaped as the queue's, with 600-byte links, and the timed calls.
constexpr const char* kPageScript = R"JS(
window.bench = null;
(async () => {
  const z = window.__ZAMREL__;
  const median = (v) => { const s = [...v].sort((a, b) => a - b); return s.length % 2 ? s[s.length >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2; };
  const timed = async (key) => { const t = performance.now(); await z.invoke(key); return performance.now() - t; };
  // The page's clock is coarse: a tiny call is timed as the mean of 500 in a row, five times over.
  const mean = async (key) => { const t = performance.now(); for (let i = 0; i < 500; i++) await z.invoke(key); return (performance.now() - t) / 500; };
  const tiny = [], shell = [];
  for (let i = 0; i < 5; i++) { tiny.push(await mean('get_app_data_dir')); shell.push(await mean('plugin:app|version')); }
  const hex = (n, i) => (i.toString(16).padStart(8, '0') + 'a3f9c2d7e1b0').repeat(Math.ceil(n / 20)).slice(0, n);
  const statuses = ['completed', 'completed', 'pending', 'pending', 'paused', 'failed'];
  const items = [];
  for (let i = 0; i < ITEMS; i++) {
    const file = `Interview_Take_${String(i).padStart(5, '0')}_final_cut.mp4`;
    const relativePath = `Season 2/Episode ${String(Math.floor(i / 100)).padStart(3, '0')}/${file}`;
    const status = statuses[i % 6];
    const url = `https://zamrel-media-eu-central-1.s3.eu-central-1.amazonaws.com/workspaces/${hex(36, i)}/videos/${hex(36, i + 1)}/original/${file}?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=ASIA${hex(16, i)}%2F20250302%2Feu-central-1%2Fs3%2Faws4_request&X-Amz-Date=20250302T140509Z&X-Amz-Expires=86400&X-Amz-Security-Token=`;
    const item = {
      videoId: hex(36, i), filename: file, relativePath, sizeBytes: String(104857600 + i * 7919),
      downloadUrl: url + hex(Math.max(32, 600 - url.length - 121), i + 2) + `&X-Amz-Signature=${hex(64, i + 3)}&X-Amz-SignedHeaders=host&x-id=GetObject`,
      downloadUrlExpiresAt: '2025-03-03T14:05:09.000Z', progress: status === 'completed' ? 100 : (i % 1000) / 10,
      downloadedBytes: 41943040 + i, status, rootName: 'Project Aurora — Ü-Dokumentation', folderId: i % 3 ? hex(36, i + 4) : null,
      localPath: `/Users/someone/Downloads/Project Aurora — Ü-Dokumentation/${relativePath}`, downloadFolder: '/Users/someone/Downloads',
      overwrite: false, queuedAt: 1740924309000 + i * 37, expectedSizeBytes: 104857600 + i * 7919, speed: 0, eta: 0, lastUpdated: 0,
      retryCount: i % 4, autoRestartCount: 0, autoResume: status === 'pending', canCancel: false, partialOwner: 'engine',
    };
    if (status === 'failed') Object.assign(item, { error: 'Network error: Connection reset by peer (os error 104)', errorCode: 'NETWORK' });
    items.push(item);
  }
  const state = { version: 2, savedAt: 1740924309000, items, uploads: [] };
  const behind = [], save = [];
  for (let run = 0; run < RUNS; run++) {
    const started = performance.now();
    const saving = z.invoke('save_download_state', { state }).then(() => performance.now() - started);
    behind.push(await timed('get_app_data_dir'));
    save.push(await saving);
  }
  const back = await z.invoke('get_download_state');
  window.bench = { tiny: median(tiny), shell: median(shell), behind: median(behind), save: median(save), same: back.items.length === ITEMS };
})().catch((e) => { window.bench = { error: String(e) }; });
0
)JS";

}  // namespace

int main(int argc, char** argv) {
  int items = 10000;
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--items") && i + 1 < argc) {
      items = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--items N] [--runs N]\n", argv[0]);
      return 2;
    }
  }
  // The window's website data and the saved state go to a folder of the bench's own, under TMPDIR
  // (WebKit's storage process may still write a little into it after it has been removed here).
  std::string home = (std::filesystem::temp_directory_path() / "zamrel-bridge-bench-XXXXXX").string();
  if (!::mkdtemp(home.data())) return std::perror("mkdtemp"), 1;
  const std::filesystem::path folder = home;
  ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);
  struct RemoveOnExit {
    std::filesystem::path folder;
    ~RemoveOnExit() { std::filesystem::remove_all(folder); }
  } remove_on_exit{folder};
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display\n");
    return 2;
  }
  auto context = zamrel::build_app_context(zamrel::FrontEndAssets{});
  if (!context) return std::fprintf(stderr, "%s\n", context.error().c_str()), 1;
  if (auto created = zamrel::create_main_window(*context, {}); !created)
    return std::fprintf(stderr, "%s\n", created.error().c_str()), 1;
  while (webkit_web_view_is_loading(zamrel::main_webview())) gtk_main_iteration_do(TRUE);
  // A page of our origin with nothing but the bridge, standing in for the front end.
  webkit_web_view_load_html(zamrel::main_webview(), "<!doctype html><title>bench</title>",
                            "zamrel://localhost/index.html");
  while (webkit_web_view_is_loading(zamrel::main_webview())) gtk_main_iteration_do(TRUE);

  std::string script = kPageScript;
  for (auto [name, value] : {std::pair{"ITEMS", items}, std::pair{"RUNS", runs}})
    for (auto at = script.find(name); at != std::string::npos; at = script.find(name))
      script.replace(at, std::strlen(name), std::to_string(value));
  StallWatch watch;
  page_value(script);
  // The first turns (the tiny calls) stand still little; the longest stall comes with the saves.
  g_timeout_add(1, &StallWatch::tick, &watch);
  // The loop only ever waits for events here, so it answers the page as the application's does.
  bool look_again = false;
  g_timeout_add(
      100, [](gpointer flag) -> gboolean { return *static_cast<bool*>(flag) = true, G_SOURCE_CONTINUE; }, &look_again);
  std::string result = "null";
  while (result == "null") {
    gtk_main_iteration_do(TRUE);
    if (!std::exchange(look_again, false)) continue;
    result = page_value("window.bench");
  }
  auto bench = nlohmann::json::parse(result, nullptr, false);
  if (!bench.is_object() || bench.contains("error") || !bench.value("same", false)) {
    std::fprintf(stderr, "the page's bench failed: %s\n", result.c_str());
    return 1;
  }
  std::printf(
      "BRIDGE items=%d tiny_call_ms=%.3f tiny_shell_call_ms=%.3f tiny_call_behind_save_ms=%.1f save_call_ms=%.1f "
      "main_loop_longest_stall_ms=%.1f\n",
      items, bench["tiny"].get<double>(), bench["shell"].get<double>(), bench["behind"].get<double>(),
      bench["save"].get<double>(), static_cast<double>(watch.longest) / 1000);
  return 0;
}
