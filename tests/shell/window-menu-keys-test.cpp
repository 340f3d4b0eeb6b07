// The window is an application, not a browser, on a real window under a virtual display with real
// mouse and keys (xdotool): the context menu offers only the editing items of a text field and Copy
// on a selection, never navigation, and no key reloads the page. (The loop ends once per process,
// so this is a program of its own.)
#include <vector>

#include "runtime/child-process.h"
#include "shell/window-fixture.h"

// After the test headers: X11's macros clash with theirs.
#include <gdk/gdkx.h>

namespace zamrel {
namespace {

constexpr const char* kPage =
    "<body style='margin:0'>"
    "<input id='field' value='some text' style='position:absolute;left:20px;top:20px;width:200px;height:30px'>"
    "<p id='word' style='position:absolute;left:20px;top:100px;margin:0'>word</p> "
    "<a id='link' href='https://example.com/' style='position:absolute;left:20px;top:160px'>a link</a> "
    "<div id='blank' style='position:absolute;left:300px;top:300px;width:100px;height:100px'></div>"
    "</body>";

void xdotool(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "xdotool");
  auto done = run_child({.argv = arguments, .timeout = std::chrono::seconds(30)});
  ASSERT_TRUE(done.has_value()) << done.error();
  ASSERT_TRUE(done->succeeded()) << done->err;
}

std::string window_id() {
  return std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(main_window()))));
}

// The screen position of the middle of the page's element `id`, as xdotool's two arguments.
std::vector<std::string> screen_point_of(const std::string& id) {
  Json rect = Json::parse(evaluate("JSON.stringify(document.getElementById('" + id + "').getBoundingClientRect())"));
  int left = 0, top = 0, x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(main_window())), &left, &top);
  gtk_widget_translate_coordinates(GTK_WIDGET(main_webview()), GTK_WIDGET(main_window()), 0, 0, &x, &y);
  const int page_x = static_cast<int>(rect["left"].get<double>() + rect["width"].get<double>() / 2);
  const int page_y = static_cast<int>(rect["top"].get<double>() + rect["height"].get<double>() / 2);
  return {std::to_string(left + x + page_x), std::to_string(top + y + page_y)};
}

// Returns once the page has seen the click. Its menu, if any, was sent before the page's answer,
// so the window has handled it by then, and the next click cannot overtake it.
void right_click(const std::string& id) {
  const std::string count = evaluate("String(clicked.length + 1)");
  auto point = screen_point_of(id);
  xdotool({"mousemove", point[0], point[1], "click", "3"});
  EXPECT_TRUE(wait_until([&] { return evaluate("String(clicked.length)") == count; })) << id;
}

std::string item_name(WebKitContextMenuItem* item) {
  if (webkit_context_menu_item_is_separator(item)) return "-";
  switch (webkit_context_menu_item_get_stock_action(item)) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT: return "Cut";
    case WEBKIT_CONTEXT_MENU_ACTION_COPY: return "Copy";
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE: return "Paste";
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return "Select All";
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK: return "Back";
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD: return "Forward";
    case WEBKIT_CONTEXT_MENU_ACTION_STOP: return "Stop";
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD: return "Reload";
    default: return "action " + std::to_string(webkit_context_menu_item_get_stock_action(item));
  }
}

using Menu = std::vector<std::string>;

// Connected after the window's own handler, so it sees each menu as it would show, and only the
// menus that would show at all; it shows none itself.
gboolean record_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer shown) {
  Menu items;
  for (GList* at = webkit_context_menu_get_items(menu); at; at = at->next)
    items.push_back(item_name(WEBKIT_CONTEXT_MENU_ITEM(at->data)));
  static_cast<std::vector<Menu>*>(shown)->push_back(std::move(items));
  return TRUE;
}

// Right-clicks the page's background, a link, the text field, and a selected word.
void check_context_menu() {
  std::vector<Menu> shown;
  const gulong recorder = g_signal_connect(main_webview(), "context-menu", G_CALLBACK(record_menu), &shown);
  evaluate(
      "window.clicked = []; addEventListener('contextmenu', e => clicked.push(e.target.id || e.target.tagName)); 0");
  xdotool({"windowfocus", "--sync", window_id()});
  right_click("blank");
  right_click("link");
  right_click("field");
  auto word = screen_point_of("word");
  xdotool({"mousemove", word[0], word[1], "click", "--repeat", "2", "1"});
  EXPECT_TRUE(wait_until([] { return evaluate("String(getSelection().toString().startsWith('word'))") == "true"; }))
      << evaluate("getSelection().toString()");
  right_click("word");
  EXPECT_EQ(evaluate("clicked.join(' ')"), "blank link field word");
  EXPECT_EQ(shown, (std::vector<Menu>{{"Cut", "Copy", "Paste", "-", "Select All"}, {"Copy"}}));
  g_signal_handler_disconnect(main_webview(), recorder);
}

// F5, Ctrl+R, Ctrl+Shift+R and Shift+F5 never reach the page and load nothing; the "x" after them
// does reach it, so once it has arrived every key before it has been handled.
void check_reload_keys() {
  int loads = 0;
  const gulong counter = g_signal_connect(main_webview(), "load-changed",
                                          G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer count) {
                                            if (event == WEBKIT_LOAD_STARTED) ++*static_cast<int*>(count);
                                          }),
                                          &loads);
  evaluate(
      "window.marker = 'kept'; window.pressed = [];"
      "addEventListener('keydown', e => { if (!['Control', 'Shift'].includes(e.key)) pressed.push(e.key); }, true); 0");
  xdotool({"windowfocus", "--sync", window_id(), "key", "F5", "ctrl+r", "ctrl+shift+r", "shift+F5", "x"});
  EXPECT_TRUE(wait_until([] { return evaluate("pressed.includes('x')") == "true"; }));
  EXPECT_EQ(evaluate("pressed.join(' ')"), "x");
  EXPECT_EQ(evaluate("window.marker"), "kept");
  EXPECT_EQ(loads, 0);
  g_signal_handler_disconnect(main_webview(), counter);
}

void check_page() {
  webkit_web_view_load_html(main_webview(), kPage, "zamrel://localhost/index.html");
  ASSERT_TRUE(wait_until([] { return evaluate("String(!!document.getElementById('link'))") == "true"; }));
  check_context_menu();
  check_reload_keys();
}

TEST_F(WindowTest, NeitherTheContextMenuNorAKeyNavigatesOrReloads) {
  int code = run_loop_with([] {
    check_page();
    gtk_widget_destroy(GTK_WIDGET(main_window()));  // also when a check gave up half-way
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace zamrel
