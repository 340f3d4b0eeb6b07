// The window "main": GTK window with its menu bar, WebKit view on the "zamrel" scheme, the page
// bridge (script message handler with reply), event delivery, navigation lock, an application's
// context menu and keys (nothing navigates or reloads), close requests, the page brought back
// when its web process ends, and automation.
#include "shell/window.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bridge/events.h"
#include "config/window-icon.h"
#include "platform/app-dirs.h"
#include "platform/menu-bar.h"
#include "platform/open-uri.h"
#include "runtime/logging.h"
#include "shell/bridge-script.h"
#include "shell/main-thread.h"
#include "shell/page-call.h"
#include "shell/plugin-shell.h"

namespace zamrel {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

struct WindowState {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  AssetProvider assets;
  std::set<std::string, std::less<>> listened;
  std::string label = "main";
  std::string start_url;
  // Set from loading the page again after its web process ended until that load is over.
  bool reloading_after_crash = false;
};

// Main thread only.
WindowState& state() {
  static auto* s = new WindowState();
  return *s;
}

// ---- the asset scheme ----------------------------------------------------------------------

std::string answer_text(const CommandResult& result);
bool is_own_address(std::string_view uri);

// ---- calls posted to the scheme ----------------------------------------------------------

void finish_with_text(WebKitURISchemeRequest* request, int status, std::string text) {
  auto* content = new std::string(std::move(text));
  GBytes* bytes = g_bytes_new_with_free_func(
      content->data(), content->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, content);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The body of a posted call, read whole here (it is in memory already; WebKit's stream over it is
// read on the main thread only); nothing when it cannot be read or is longer than a call may be.
std::optional<std::string> posted_body(WebKitURISchemeRequest* request) {
  GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
  if (!in) return std::string();
  std::size_t expected = 64 * 1024;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    const goffset length = soup_message_headers_get_content_length(headers);
    // One byte more than announced, so that the end is seen without growing the buffer.
    if (length > 0) expected = std::min<std::size_t>(static_cast<std::size_t>(length) + 1, kMostPostedCallBytes + 1);
  }
  std::string body(expected, '\0');
  std::size_t at = 0;
  bool read = true;
  while (read) {
    if (at == body.size()) {
      if (body.size() > kMostPostedCallBytes) break;
      body.resize(std::min(body.size() * 2, kMostPostedCallBytes + 1));
    }
    gsize got = 0;
    read = g_input_stream_read_all(in, body.data() + at, body.size() - at, &got, nullptr, nullptr);
    at += got;
    if (read && at < body.size()) break;  // the end of the body
  }
  g_object_unref(in);
  if (!read || at > kMostPostedCallBytes) return std::nullopt;
  body.resize(at);
  return body;
}

// A call of the page whose message is the body of a POST to the scheme's call address: the same
// message as through the bridge, for texts so long that taking them as a script value (a string
// turned into UTF-8 on this thread) would hold up the window. It answers with the same {"ok"}/{"err"}
// text as the response's body. Only the window's own page reaches the scheme.
void answer_posted_call(WebKitURISchemeRequest* request) {
  auto& s = state();
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* page = s.view ? webkit_web_view_get_uri(s.view) : nullptr;
  if (!method || std::string_view(method) != "POST" || webkit_uri_scheme_request_get_web_view(request) != s.view ||
      !page || !is_own_address(page)) {
    finish_with_text(request, 403, json_text(OrderedJson{{"err", "invalid page call"}}));
    return;
  }
  auto body = posted_body(request);
  if (!body) {
    finish_with_text(request, 413, json_text(OrderedJson{{"err", "invalid page call: the message is too long"}}));
    return;
  }
  PageMessage message = page_message_of(std::move(*body));
  message.origin_url = page;
  message.window_label = s.label;
  message.webview_label = s.label;
  message.window = s.window;
  g_object_ref(request);
  auto answered = std::make_shared<std::atomic<bool>>(false);
  submit_page_message(std::move(message), [request, answered](CommandResult result) {
    if (answered->exchange(true)) return;
    run_on_main([request, text = answer_text(result)]() mutable {
      finish_with_text(request, 200, std::move(text));
      g_object_unref(request);
    });
  });
}

void answer_asset_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string_view address = uri ? uri : "";
  auto protocol = logger("zamrel::protocol");
  if (!address.starts_with(kPageOrigin) ||
      (address.size() > kPageOrigin.size() && address[kPageOrigin.size()] != '/')) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  if (std::string_view(path ? path : "") == kPostedCallPath) return answer_posted_call(request);
  auto lookup = resolve_asset(state().assets, path ? path : "");
  for (const auto& miss : lookup.misses) protocol->debug("asset {} not found", miss);
  if (!lookup.answer) {
    protocol->error("no asset answers {}", path ? path : "");
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* content = new std::string(std::move(lookup.answer->content));
  GBytes* bytes = g_bytes_new_with_free_func(
      content->data(), content->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, content);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, lookup.answer->mime_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// ---- navigation ----------------------------------------------------------------------------

bool is_own_address(std::string_view uri) {
  if (uri == "about:blank") return true;
  if (!uri.starts_with(kPageOrigin)) return false;
  return uri.size() == kPageOrigin.size() || uri[kPageOrigin.size()] == '/';
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  std::string_view target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_address(target)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Nothing else (a dropped file, an outside link, a new window) ever replaces the page. An outside
  // web link the user followed goes to the system browser, through the same check as the page's
  // own open command.
  webkit_policy_decision_ignore(decision);
  const bool followed = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (followed && webkit_navigation_action_is_user_gesture(action) &&
      (target.starts_with("http://") || target.starts_with("https://")) && check_shell_open_path(target))
    (void)open_uri(target);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  // A new document has none of the old page's listeners.
  if (event == WEBKIT_LOAD_COMMITTED) state().listened.clear();
  if (event == WEBKIT_LOAD_FINISHED) state().reloading_after_crash = false;
}

std::string_view termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "was ended";
  }
  return "ended";
}

// The page's listeners died with its process, so a close request is no longer held for them. The
// page is loaded again and restores the saved transfers as at every start; a process that dies
// again before that load is over is not restarted in a loop.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  auto& s = state();
  s.listened.clear();
  auto log = logger("zamrel::window");
  if (s.reloading_after_crash) {
    log->error("the page's web process {} again before the page was back; the page stays blank",
               termination_text(reason));
    return;
  }
  log->warn("the page's web process {}; loading the page again", termination_text(reason));
  s.reloading_after_crash = true;
  webkit_web_view_load_uri(view, s.start_url.c_str());
}

// ---- an application's context menu and keys -----------------------------------------------

// Only what edits or copies the page's text: nothing navigates, reloads, or opens or saves a link
// or an image.
bool offered(WebKitContextMenuAction action, WebKitHitTestResult* hit) {
  if (webkit_hit_test_result_context_is_editable(hit))
    return action == WEBKIT_CONTEXT_MENU_ACTION_CUT || action == WEBKIT_CONTEXT_MENU_ACTION_COPY ||
           action == WEBKIT_CONTEXT_MENU_ACTION_PASTE || action == WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL;
  return action == WEBKIT_CONTEXT_MENU_ACTION_COPY && webkit_hit_test_result_context_is_selection(hit);
}

std::vector<WebKitContextMenuItem*> items_of(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> items;
  for (GList* at = webkit_context_menu_get_items(menu); at; at = at->next)
    items.push_back(WEBKIT_CONTEXT_MENU_ITEM(at->data));
  return items;
}

// Trims the menu that the engine proposes to the offered items, with no separator at either end
// or twice in a row; nothing shows when nothing is left.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  for (WebKitContextMenuItem* item : items_of(menu))
    if (!webkit_context_menu_item_is_separator(item) && !offered(webkit_context_menu_item_get_stock_action(item), hit))
      webkit_context_menu_remove(menu, item);
  WebKitContextMenuItem* separator = nullptr;  // kept only when an item follows it
  bool after_item = false;
  for (WebKitContextMenuItem* item : items_of(menu)) {
    if (!webkit_context_menu_item_is_separator(item)) {
      separator = nullptr;
      after_item = true;
    } else if (after_item && !separator) {
      separator = item;
    } else {
      webkit_context_menu_remove(menu, item);
    }
  }
  if (separator) webkit_context_menu_remove(menu, separator);
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

// The page is the whole application: loading it again would drop what only the running page holds.
bool is_reload_key(const GdkEventKey& event) {
  const guint key = gdk_keyval_to_lower(event.keyval);
  if (key == GDK_KEY_F5 || key == GDK_KEY_Reload) return true;
  return key == GDK_KEY_r && (event.state & GDK_CONTROL_MASK) != 0;
}

// Connected to the window, so it runs before the menu keys and before the view sees the key.
gboolean on_window_key_press(GtkWidget*, GdkEventKey* event, gpointer) { return is_reload_key(*event) ? TRUE : FALSE; }

// ---- no zoom by keyboard or wheel ----------------------------------------------------------

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
  if (!(event->state & GDK_CONTROL_MASK)) return FALSE;
  switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_minus:
    case GDK_KEY_0:
    case GDK_KEY_KP_Add:
    case GDK_KEY_KP_Subtract:
    case GDK_KEY_KP_0: return TRUE;
    default: return FALSE;
  }
}

gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer) {
  return (event->state & GDK_CONTROL_MASK) ? TRUE : FALSE;
}

// ---- the bridge ----------------------------------------------------------------------------

// {"ok": value} or {"err": "text"}; a result that is already JSON text goes in as it is.
std::string answer_text(const CommandResult& result) {
  if (!result) return json_text(OrderedJson{{"err", result.error()}});
  if (auto text = json_text_of(*result)) {
    std::string answer;
    answer.reserve(text->size() + 8);
    answer.append("{\"ok\":").append(*text).append("}");
    return answer;
  }
  OrderedJson envelope = OrderedJson::object();
  envelope["ok"] = *result;
  return json_text(envelope);
}

// One pending page call: answered exactly once, on the main thread, whichever thread replies.
//
// The answer goes back as the text of the reply's error message, which the page's bridge reads as
// the answer. A value of ours would be taken apart by WebKit in its shared script context of the
// moment, and that context is dropped and made anew whenever no message has come for ten seconds:
// a value made in the context of the call (an earlier one, for any call answered after such a
// pause, as a transfer's is) was then read by a heap it does not belong to, which crashed the
// process in JavaScriptCore. The error message is a plain string, which no context owns.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  std::atomic<bool> answered{false};

  explicit PendingReply(WebKitScriptMessageReply* r) : reply(webkit_script_message_reply_ref(r)) {}
  ~PendingReply() {
    // The last reference of an unanswered reply sends an answer of its own: on the main thread.
    WebKitScriptMessageReply* r = reply;
    run_on_main([r] { webkit_script_message_reply_unref(r); });
  }
};

void answer(const std::shared_ptr<PendingReply>& pending, const CommandResult& result) {
  if (pending->answered.exchange(true)) return;
  run_on_main([pending, text = answer_text(result)] {
    webkit_script_message_reply_return_error_message(pending->reply, text.c_str());
  });
}

// Only what must happen here happens here: the text is taken from the page's script engine and the
// caller noted; reading the text (which for a saved queue runs to many megabytes) is left to a
// reader thread.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  auto pending = std::make_shared<PendingReply>(reply);
  Reply respond = [pending](CommandResult result) { answer(pending, result); };
  if (!jsc_value_is_string(value)) {
    respond(std::unexpected(std::string("invalid page call")));
    return TRUE;
  }
  // The text as UTF-8, handed on as it is, without a copy.
  PageMessage message;
  if (GBytes* bytes = jsc_value_to_string_as_bytes(value)) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    message.text = std::string_view(data ? data : "", data ? size : 0);
    message.text_owner = std::shared_ptr<const void>(
        bytes, [](const void* held) { g_bytes_unref(static_cast<GBytes*>(const_cast<void*>(held))); });
  }
  const char* uri = state().view ? webkit_web_view_get_uri(state().view) : nullptr;
  message.origin_url = uri ? uri : "";
  message.window_label = state().label;
  message.webview_label = state().label;
  message.window = state().window;
  submit_page_message(std::move(message), std::move(respond));
  return TRUE;
}

// ---- close and destroy ---------------------------------------------------------------------

gboolean on_delete_event(GtkWidget* widget, GdkEvent*, gpointer) {
  if (page_listens("close-requested")) {
    logger("zamrel::window")->info("close request held for the page");
    deliver_event_to_page("close-requested", nullptr);
    return TRUE;
  }
  (void)widget;
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer) {
  state().window = nullptr;
  state().view = nullptr;
  end_event_loop(0);
}

// ---- automation ----------------------------------------------------------------------------

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer) { return state().view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(kProductName).c_str());
  webkit_application_info_set_version(info, 2, 0, 8);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), nullptr);
}

}  // namespace

std::string json_text(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

GtkWindow* main_window() { return state().window; }
WebKitWebView* main_webview() { return state().view; }

void page_listen(std::string_view event) { state().listened.emplace(event); }
void page_unlisten(std::string_view event) {
  auto it = state().listened.find(event);
  if (it != state().listened.end()) state().listened.erase(it);
}
bool page_listens(std::string_view event) { return state().listened.contains(event); }

void deliver_event_to_page(std::string_view event, const OrderedJson& payload) {
  WebKitWebView* view = state().view;
  if (!view) return;
  std::string script = fmt::format("window.__ZAMREL__ && window.__ZAMREL__.__emit({}, {});",
                                   json_text(OrderedJson(event)), json_text(payload));
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void request_close(GtkWindow* window) {
  if (!window) return;
  if (on_delete_event(GTK_WIDGET(window), nullptr, nullptr)) return;
  gtk_widget_destroy(GTK_WIDGET(window));
}

namespace {

// Website data (local storage included) lives in the application data folder, so it survives a
// restart; the web cache in the cache folder. Answers the two "webview" folders, created.
std::expected<std::pair<std::filesystem::path, std::filesystem::path>, std::string> web_data_folders() {
  auto data = app_data_directory();
  if (!data) return std::unexpected(data.error());
  auto cache = app_cache_directory();
  if (!cache) return std::unexpected(cache.error());
  std::pair<std::filesystem::path, std::filesystem::path> folders{*data / "webview", *cache / "webview"};
  for (const auto& folder : {folders.first, folders.second}) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(fmt::format("cannot create {}: {}", folder.string(), ec.message()));
  }
  return folders;
}

// The web context over those folders, serving the front end from its own secure scheme.
std::expected<WebKitWebContext*, std::string> create_web_context(const WindowOptions& options) {
  auto folders = web_data_folders();
  if (!folders) return std::unexpected(folders.error());
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", folders->first.c_str(), "base-cache-directory", folders->second.c_str(), nullptr);
  G_GNUC_END_IGNORE_DEPRECATIONS
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  if (!web_context) return std::unexpected(std::string("cannot create the web context"));

  const std::string scheme(kAssetScheme);
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), answer_asset_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  if (options.automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  return web_context;
}

// The page bridge: its script before any of the page's own, and its message handler.
std::expected<WebKitUserContentManager*, std::string> create_bridge_content() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script(bridge_script());
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  g_signal_connect(content, "script-message-with-reply-received::zamrel", G_CALLBACK(on_script_message), nullptr);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, "zamrel", nullptr)) {
    g_object_unref(content);
    return std::unexpected(std::string("cannot register the page bridge"));
  }
  return content;
}

// The view in the context, with the bridge, its settings and the handlers of its signals. Takes the
// content manager.
std::expected<WebKitWebView*, std::string> create_web_view(const AppContext& context, const WindowOptions& options,
                                                           WebKitWebContext* web_context,
                                                           WebKitUserContentManager* content) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, context.window.devtools ? TRUE : FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The page is a flat document of text, icons and thumbnails: drawn on the CPU, the web process holds
  // no GL context, which (with Mesa's software GL where there is no GPU) more than halves that process
  // and shortens the start.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                            content, "settings", settings, "is-controlled-by-automation",
                                            options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  if (!view) return std::unexpected(std::string("cannot create the webview"));
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  if (!context.window.zoom_hotkeys_enabled) {
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_press), nullptr);
    g_signal_connect(view, "scroll-event", G_CALLBACK(on_scroll), nullptr);
  }
  return view;
}

// The top-level window: its title, icon and menu bar above the view, at the configured sizes.
GtkWindow* create_toplevel(const AppContext& context, WebKitWebView* view) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* toplevel = GTK_WINDOW(window);
  gtk_window_set_title(toplevel, std::string(context.window.title).c_str());
  // The pixels live for the whole process, so the pixbuf can borrow them.
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(kWindowIconPixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, kWindowIconSize,
                                             kWindowIconSize, kWindowIconSize * 4, nullptr, nullptr);
  gtk_window_set_icon(toplevel, icon);
  g_object_unref(icon);
  gtk_window_set_resizable(toplevel, context.window.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(toplevel, TRUE);
  gtk_window_set_deletable(toplevel, TRUE);

  // The menu items close the way the title bar does, and edit whatever has the page's focus.
  GtkWidget* menu_bar = build_menu_bar(toplevel, {.close_window = [] { request_close(main_window()); },
                                                  .edit =
                                                      [](std::string_view command) {
                                                        if (!state().view) return;
                                                        webkit_web_view_execute_editing_command(
                                                            state().view, std::string(command).c_str());
                                                      }});
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(column), menu_bar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), column);
  // The configured sizes are the page's: the minimum sits on the view, and the menu bar comes on
  // top of the default height.
  gtk_widget_set_size_request(GTK_WIDGET(view), context.window.min_width, context.window.min_height);
  gtk_widget_show_all(menu_bar);  // a hidden widget has no height
  int menu_bar_height = 0;
  gtk_widget_get_preferred_height(menu_bar, nullptr, &menu_bar_height);
  gtk_window_set_default_size(toplevel, context.window.width, context.window.height + menu_bar_height);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_window_key_press), nullptr);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), nullptr);
  return toplevel;
}

}  // namespace

std::expected<void, std::string> create_main_window(const AppContext& context, const WindowOptions& options) {
  auto& s = state();
  if (s.window) return std::unexpected(std::string("a window with label `main` already exists"));
  s.assets = context.assets;
  s.label = std::string(context.window.label);

  auto web_context = create_web_context(options);
  if (!web_context) return std::unexpected(web_context.error());
  s.context = *web_context;
  auto content = create_bridge_content();
  if (!content) return std::unexpected(content.error());
  auto view = create_web_view(context, options, s.context, *content);
  if (!view) return std::unexpected(view.error());
  s.view = *view;
  s.window = create_toplevel(context, s.view);

  // Events of any thread reach the page through the main loop, in the order they were sent.
  set_event_sink([](std::string_view event, const OrderedJson& payload) {
    run_on_main([event = std::string(event), payload] { deliver_event_to_page(event, payload); });
  });

  s.start_url = fmt::format("{}/{}", kPageOrigin, context.window.url);
  webkit_web_view_load_uri(s.view, s.start_url.c_str());
  gtk_widget_show_all(GTK_WIDGET(s.window));
  gtk_window_present(s.window);
  return {};
}

}  // namespace zamrel
