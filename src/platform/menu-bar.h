// The window's default menu bar on this system: a GtkMenuBar with the application menu and File,
// Edit, View, Window and Help, each item doing its usual desktop action, with the usual keys.
#pragma once

#include <functional>
#include <string_view>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace zamrel {

inline constexpr std::string_view kEditUndo = "Undo";
inline constexpr std::string_view kEditRedo = "Redo";
inline constexpr std::string_view kEditCut = "Cut";
inline constexpr std::string_view kEditCopy = "Copy";
inline constexpr std::string_view kEditPaste = "Paste";
inline constexpr std::string_view kEditSelectAll = "SelectAll";

// What the menu cannot do by itself, because it belongs to the window's content.
struct MenuBarActions {
  // Close Window and Quit: the window's own close request, which its page may hold.
  std::function<void()> close_window;
  // The Edit items: the editing command of that name (kEdit…) on the focused content.
  std::function<void(std::string_view command)> edit;
};

// Builds the menu bar of `window` and puts its keys on the window. The bar is returned unparented,
// to be packed above the content; it lives as long as the window does.
GtkWidget* build_menu_bar(GtkWindow* window, MenuBarActions actions);

}  // namespace zamrel
