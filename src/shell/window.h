// The window "main" and its webview on the embedded front end: persistent website data under the
// application data folder, no developer tools, no zoom or reload keys, navigation locked to our
// origin, a context menu with only the editing items, the page bridge, and the close request that
// the page may hold (never once its web process has died: the page is loaded again).
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/app-context.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace zamrel {

inline constexpr std::string_view kAssetScheme = "zamrel";
inline constexpr std::string_view kPageOrigin = "zamrel://localhost";
// Where the page posts a call whose message is too long to pass as a script value.
inline constexpr std::string_view kPostedCallPath = "/.call";
// The longest posted call taken: a saved state at its longest, and its call line.
inline constexpr std::size_t kMostPostedCallBytes = (std::size_t{512} << 20) + (std::size_t{1} << 20);

struct WindowOptions {
  // Accept a WebDriver session (WebKitWebDriver) that drives this window's view.
  bool automation = false;
};

// Creates the window from the context's window record and loads "zamrel://localhost/index.html".
// Main thread only; called once, on the event loop's ready event.
std::expected<void, std::string> create_main_window(const AppContext& context, const WindowOptions& options);

GtkWindow* main_window();
WebKitWebView* main_webview();

// Events the page has said it listens to ("plugin:event|listen"); forgotten when a page loads.
void page_listen(std::string_view event);
void page_unlisten(std::string_view event);
bool page_listens(std::string_view event);

// Calls window.__ZAMREL__.__emit(event, payload) in the page. Main thread only.
void deliver_event_to_page(std::string_view event, const nlohmann::ordered_json& payload);

// A close request, as from the title bar: held and sent to the page as "close-requested" while
// the page listens to it, else the window is destroyed and the event loop ends with 0.
void request_close(GtkWindow* window);

// The JSON text of a value, with invalid UTF-8 replaced instead of failing.
std::string json_text(const nlohmann::ordered_json& value);

}  // namespace zamrel
