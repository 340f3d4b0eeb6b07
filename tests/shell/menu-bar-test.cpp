// The main window's menu bar on a real window under a virtual display: its menus and keys, the
// page keeping its configured size below it, the Edit items reaching the page, and every way to
// close raising the one close request that the page may hold. (The loop ends once per process,
// so this is a program of its own.)
#include <gdk/gdkkeysyms.h>

#include <vector>

#include "shell/window-fixture.h"

namespace zamrel {
namespace {

std::vector<GtkWidget*> children_of(GtkWidget* container) {
  std::vector<GtkWidget*> found;
  GList* list = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* at = list; at; at = at->next) found.push_back(GTK_WIDGET(at->data));
  g_list_free(list);
  return found;
}

GtkWidget* menu_bar() {
  GtkWidget* column = gtk_bin_get_child(GTK_BIN(main_window()));
  for (GtkWidget* child : children_of(column))
    if (GTK_IS_MENU_BAR(child)) return child;
  return nullptr;
}

std::string label_of(GtkWidget* item) {
  const char* label = GTK_IS_MENU_ITEM(item) ? gtk_menu_item_get_label(GTK_MENU_ITEM(item)) : nullptr;
  return label ? label : "";
}

GtkWidget* item(std::string_view menu, std::string_view label) {
  for (GtkWidget* top : children_of(menu_bar())) {
    if (label_of(top) != menu) continue;
    for (GtkWidget* entry : children_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(top))))
      if (label_of(entry) == label) return entry;
  }
  return nullptr;
}

GtkAllocation view_size() {
  GtkAllocation allocation{};
  gtk_widget_get_allocation(GTK_WIDGET(main_webview()), &allocation);
  return allocation;
}

// Ends with the window closed through its menu; a failed assertion returns early instead.
void check_menu_bar() {
  ASSERT_NE(menu_bar(), nullptr);
  std::vector<std::string> titles;
  for (GtkWidget* top : children_of(menu_bar())) titles.push_back(label_of(top));
  EXPECT_EQ(titles, (std::vector<std::string>{"Zamrel", "File", "Edit", "View", "Window", "Help"}));

  struct Key {
    const char* menu;
    const char* label;
    guint key;  // 0: the item has no key
    GdkModifierType modifiers;
  };
  const auto control = GDK_CONTROL_MASK;
  const Key keys[] = {
      {"Zamrel", "About Zamrel", 0, GdkModifierType(0)},
      {"Zamrel", "Hide Zamrel", 0, GdkModifierType(0)},
      {"Zamrel", "Quit Zamrel", GDK_KEY_q, control},
      {"File", "Close Window", GDK_KEY_w, control},
      {"Edit", "Undo", GDK_KEY_z, control},
      {"Edit", "Redo", GDK_KEY_z, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK)},
      {"Edit", "Cut", GDK_KEY_x, control},
      {"Edit", "Copy", GDK_KEY_c, control},
      {"Edit", "Paste", GDK_KEY_v, control},
      {"Edit", "Select All", GDK_KEY_a, control},
      {"View", "Enter Full Screen", GDK_KEY_F11, GdkModifierType(0)},
      {"Window", "Minimize", GDK_KEY_m, control},
      {"Window", "Zoom", 0, GdkModifierType(0)},
      {"Window", "Close Window", GDK_KEY_w, control},
  };
  for (const auto& k : keys) {
    GtkWidget* entry = item(k.menu, k.label);
    ASSERT_NE(entry, nullptr) << k.menu << " > " << k.label;
    std::vector<std::pair<guint, GdkModifierType>> found;
    GList* closures = gtk_widget_list_accel_closures(entry);
    for (GList* at = closures; at; at = at->next) {
      auto* closure = static_cast<GClosure*>(at->data);
      GtkAccelKey* key = gtk_accel_group_find(
          gtk_accel_group_from_accel_closure(closure),
          [](GtkAccelKey*, GClosure* candidate, gpointer wanted) -> gboolean { return candidate == wanted; }, closure);
      if (key) found.emplace_back(key->accel_key, key->accel_mods);
    }
    g_list_free(closures);
    using Keys = std::vector<std::pair<guint, GdkModifierType>>;
    const Keys expected = k.key ? Keys{{k.key, k.modifiers}} : Keys{};
    EXPECT_EQ(found, expected) << k.menu << " > " << k.label;
  }
  EXPECT_TRUE(children_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(children_of(menu_bar()).back()))).empty());

  // The page keeps its configured size below the bar, and its minimum when the window shrinks.
  ASSERT_TRUE(wait_until([] { return view_size().width > 1; }));
  EXPECT_EQ(view_size().width, 1100);
  EXPECT_EQ(view_size().height, 760);
  EXPECT_EQ(evaluate("[innerWidth, innerHeight].join('x')"), "1100x760");
  gtk_window_resize(main_window(), 100, 100);
  EXPECT_TRUE(wait_until([] { return view_size().width < 1100; }));
  EXPECT_EQ(view_size().width, 900);
  EXPECT_EQ(view_size().height, 600);

  // Select All and Copy act on the page.
  webkit_web_view_load_html(main_webview(), "<p>words to copy</p>", "zamrel://localhost/index.html");
  ASSERT_TRUE(wait_until([] { return !webkit_web_view_is_loading(main_webview()); }));
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "before", -1);
  gtk_menu_item_activate(GTK_MENU_ITEM(item("Edit", "Select All")));
  EXPECT_TRUE(wait_until([] { return evaluate("getSelection().toString().trim()") == "words to copy"; }))
      << evaluate("getSelection().toString()");
  gtk_menu_item_activate(GTK_MENU_ITEM(item("Edit", "Copy")));
  auto clipboard = [] {
    char* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    std::string copied = text ? text : "";
    g_free(text);
    return copied;
  };
  EXPECT_TRUE(wait_until([&] { return clipboard().find("words to copy") != std::string::npos; })) << clipboard();

  // Every close (the menus, their key, the title bar) reaches a listening page as its close request.
  evaluate("window.closes = 0; window.__ZAMREL__.listen('close-requested', () => { window.closes += 1; }); 0");
  ASSERT_TRUE(wait_until([] { return page_listens("close-requested"); }));
  const std::function<void()> closes[] = {
      [] { gtk_menu_item_activate(GTK_MENU_ITEM(item("File", "Close Window"))); },
      [] { gtk_menu_item_activate(GTK_MENU_ITEM(item("Window", "Close Window"))); },
      [] { gtk_menu_item_activate(GTK_MENU_ITEM(item("Zamrel", "Quit Zamrel"))); },
      [] { gtk_accel_groups_activate(G_OBJECT(main_window()), GDK_KEY_w, GDK_CONTROL_MASK); },
      [] { gtk_accel_groups_activate(G_OBJECT(main_window()), GDK_KEY_q, GDK_CONTROL_MASK); },
      [] { gtk_window_close(main_window()); },
  };
  int expected = 0;
  for (const auto& close : closes) {
    close();
    ++expected;
    const std::string count = std::to_string(expected);
    EXPECT_TRUE(wait_until([&] { return evaluate("String(window.closes)") == count; }))
        << "close " << expected << ": " << evaluate("String(window.closes)");
    ASSERT_NE(main_window(), nullptr) << "close " << expected << " went past the page";
  }

  // Once the page no longer listens, Close Window closes the window and ends the loop.
  EXPECT_EQ(call("plugin:event|unlisten", {{"event", "close-requested"}}), Json(nullptr));
  gtk_menu_item_activate(GTK_MENU_ITEM(item("File", "Close Window")));
}

TEST_F(WindowTest, MenuBarMenusKeysSizesEditingAndClose) {
  int code = run_loop_with([] {
    check_menu_bar();
    // The loop must end even when a check gave up half-way.
    if (main_window()) {
      ADD_FAILURE() << "the window is still open";
      gtk_widget_destroy(GTK_WIDGET(main_window()));
    }
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(main_window(), nullptr);
}

}  // namespace
}  // namespace zamrel
