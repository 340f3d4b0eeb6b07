// The default menu bar as GTK widgets. The window's keys come from one accelerator group, so a key
// and its menu item always do the same thing; Services and Hide Others have no GTK counterpart.
#include "platform/menu-bar.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <string>

#include "config/app-config.h"

namespace zamrel {
namespace {

// Builds a GTK menu bar whose items lead to small functions taking one shared MenuBar record.
// build_menu_bar creates that record, ties it to the bar widget and fills the menus through
// add_menu, add_item and add_edit_item. A click or a key emits an item's "activate" signal; the
// handler finds the function stored on the item and runs it, which acts on the window or calls one
// of the caller's actions. The full-screen label is updated the other way round, from the window's
// state events.
constexpr const char* kEnterFullScreenLabel = "Enter Full Screen";
constexpr const char* kExitFullScreenLabel = "Exit Full Screen";

// Allocated once per bar and owned by the bar widget. The items' handlers keep a raw pointer to
// it, so it must stay at one address until the widget is gone. `window` is borrowed, while `keys`
// holds a reference of its own.
struct MenuBar {
  GtkWindow* window;
  MenuBarActions actions;
  GtkAccelGroup* keys;
  // Null until the View menu is built; on_window_state uses it unchecked, so that handler may be
  // connected only afterwards.
  GtkWidget* full_screen = nullptr;
};

using Activate = void (*)(MenuBar&, GtkMenuItem*);

// A window that is not realized has no GdkWindow. The answer is then no state bits, and both
// toggles take their maximize or full-screen branch.
GdkWindowState window_state(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

GtkWidget* add_menu(GtkWidget* bar, const char* title) {
  GtkWidget* item = gtk_menu_item_new_with_label(title);
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
  return menu;
}

GtkWidget* add_item(MenuBar& bar, GtkWidget* menu, const char* label, Activate activate, guint key = 0,
                    GdkModifierType modifiers = GdkModifierType(0)) {
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  // The signal's one user-data slot carries the MenuBar, so the item's own function travels as
  // object data.
  g_object_set_data(G_OBJECT(item), "zamrel-activate", reinterpret_cast<gpointer>(activate));
  // The unary plus turns the lambda into a plain function pointer that G_CALLBACK can cast; this
  // works only while the lambda captures nothing.
  g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer data) {
                     auto activate = reinterpret_cast<Activate>(g_object_get_data(G_OBJECT(item), "zamrel-activate"));
                     activate(*static_cast<MenuBar*>(data), item);
                   }),
                   &bar);
  // Key 0 means no shortcut, as for Zoom.
  if (key != 0) gtk_widget_add_accelerator(item, "activate", bar.keys, key, modifiers, GTK_ACCEL_VISIBLE);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

void add_separator(GtkWidget* menu) { gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new()); }

// The Edit items share one handler, which reads the command back from the item when it fires. Only
// the pointer is stored, without a length, so `command` must be zero-terminated.
GtkWidget* add_edit_item(MenuBar& bar, GtkWidget* menu, const char* label, std::string_view command, guint key,
                         GdkModifierType modifiers) {
  GtkWidget* item = add_item(
      bar, menu, label,
      [](MenuBar& bar, GtkMenuItem* item) {
        // Calling an empty std::function throws, so an action the caller left out makes the item
        // do nothing.
        if (bar.actions.edit)
          bar.actions.edit(static_cast<const char*>(g_object_get_data(G_OBJECT(item), "zamrel-edit")));
      },
      key, modifiers);
  // The commands are literals, so the item can hold on to them.
  g_object_set_data(G_OBJECT(item), "zamrel-edit", const_cast<char*>(command.data()));
  return item;
}

void close_window(MenuBar& bar, GtkMenuItem*) {
  if (bar.actions.close_window) bar.actions.close_window();
}

void show_about(MenuBar& bar, GtkMenuItem*) {
  const std::string name(kProductName);
  const std::string version(kVersion);
  gtk_show_about_dialog(bar.window, "program-name", name.c_str(), "version", version.c_str(), "logo",
                        gtk_window_get_icon(bar.window), nullptr);
}

void iconify(MenuBar& bar, GtkMenuItem*) { gtk_window_iconify(bar.window); }

void toggle_maximized(MenuBar& bar, GtkMenuItem*) {
  if (window_state(bar.window) & GDK_WINDOW_STATE_MAXIMIZED) gtk_window_unmaximize(bar.window);
  else gtk_window_maximize(bar.window);
}

// Asks the window for its present state instead of keeping a flag, so leaving full screen by other
// means cannot put the toggle out of step. The label is left to on_window_state.
void toggle_full_screen(MenuBar& bar, GtkMenuItem*) {
  if (window_state(bar.window) & GDK_WINDOW_STATE_FULLSCREEN) gtk_window_unfullscreen(bar.window);
  else gtk_window_fullscreen(bar.window);
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer widget) {
  auto& bar = *static_cast<MenuBar*>(g_object_get_data(G_OBJECT(widget), "zamrel-menu-bar"));
  const bool full = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  gtk_menu_item_set_label(GTK_MENU_ITEM(bar.full_screen), full ? kExitFullScreenLabel : kEnterFullScreenLabel);
  // FALSE lets the event go on to further handlers.
  return FALSE;
}

}  // namespace

GtkWidget* build_menu_bar(GtkWindow* window, MenuBarActions actions) {
  GtkWidget* widget = gtk_menu_bar_new();
  auto* bar = new MenuBar{window, std::move(actions), gtk_accel_group_new()};
  // The deleter runs when the bar widget is finalized. on_window_state looks the record up under
  // this same name.
  g_object_set_data_full(G_OBJECT(widget), "zamrel-menu-bar", bar, [](gpointer data) {
    auto* bar = static_cast<MenuBar*>(data);
    g_object_unref(bar->keys);
    delete bar;
  });
  // add_item only enters keys into the group; attaching it here makes the window's key presses
  // reach the items.
  gtk_window_add_accel_group(window, bar->keys);
  const auto control = GDK_CONTROL_MASK;
  const auto control_shift = GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  const std::string product(kProductName);

  GtkWidget* application = add_menu(widget, product.c_str());
  add_item(*bar, application, ("About " + product).c_str(), show_about);
  add_separator(application);
  add_item(*bar, application, ("Hide " + product).c_str(), iconify);
  add_separator(application);
  add_item(*bar, application, ("Quit " + product).c_str(), close_window, GDK_KEY_q, control);

  GtkWidget* file = add_menu(widget, "File");
  add_item(*bar, file, "Close Window", close_window, GDK_KEY_w, control);

  GtkWidget* edit = add_menu(widget, "Edit");
  add_edit_item(*bar, edit, "Undo", kEditUndo, GDK_KEY_z, control);
  add_edit_item(*bar, edit, "Redo", kEditRedo, GDK_KEY_z, control_shift);
  add_separator(edit);
  add_edit_item(*bar, edit, "Cut", kEditCut, GDK_KEY_x, control);
  add_edit_item(*bar, edit, "Copy", kEditCopy, GDK_KEY_c, control);
  add_edit_item(*bar, edit, "Paste", kEditPaste, GDK_KEY_v, control);
  add_edit_item(*bar, edit, "Select All", kEditSelectAll, GDK_KEY_a, control);

  GtkWidget* view = add_menu(widget, "View");
  bar->full_screen = add_item(*bar, view, kEnterFullScreenLabel, toggle_full_screen, GDK_KEY_F11);
  // Tied to the bar, so that a window outliving it never reaches a freed item.
  g_signal_connect_object(window, "window-state-event", G_CALLBACK(on_window_state), widget, GConnectFlags(0));

  GtkWidget* windows = add_menu(widget, "Window");
  add_item(*bar, windows, "Minimize", iconify, GDK_KEY_m, control);
  add_item(*bar, windows, "Zoom", toggle_maximized);
  add_separator(windows);
  add_item(*bar, windows, "Close Window", close_window, GDK_KEY_w, control);

  add_menu(widget, "Help");
  return widget;
}

}  // namespace zamrel
