// The shell's own "event" and "window" commands of the page: listening bookkeeping, events the
// page sends to itself, the close request and destroy, the cheap window queries, the monitors and
// the pointer's position.
#include <gtk/gtk.h>

#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "platform/color-scheme.h"
#include "shell/page-call.h"
#include "shell/window.h"

namespace zamrel {
namespace {

// Splits a page's call by plugin name: event commands need no window, while window commands go to
// window_call, which passes what it does not know on to screen_call. A handler that knows the
// command replies, or hands the reply to a callback, and returns true; false means nothing was
// replied and the caller must answer. Listener ids and the theme watcher outlive a call, and
// neither they nor the GTK calls are locked, so all of this relies on the main thread. GTK's
// logical pixels are multiplied by the scale factor on the way out.
std::uint64_t g_next_listener_id = 0;

// Events go to the one window "main"; a target naming another label reaches no window.
bool targets_main(const Json& target) {
  // An emit_to without a target arrives here as null and counts as meant for the window.
  if (target.is_null()) return true;
  if (target.is_string()) return target.get<std::string>() == "main";
  if (target.is_object()) {
    auto label = target.find("label");
    // A text label decides alone, whatever the kind says: {"kind": "Any", "label": "other"} is not
    // delivered.
    if (label != target.end() && label->is_string()) return label->get<std::string>() == "main";
    auto kind = target.find("kind");
    // Without a text label the kind decides: a missing kind, "Any" or "AnyLabel" reaches the
    // window, another kind such as "Window" does not.
    return kind == target.end() ||
           (kind->is_string() && (kind->get<std::string>() == "Any" || kind->get<std::string>() == "AnyLabel"));
  }
  return false;
}

// The event name is read inside each known branch, so an unknown command returns false without a
// reply even when its arguments are bad.
bool event_call(std::string_view command, const Json& args, const Reply& reply) {
  auto name = [&]() -> std::expected<std::string, std::string> {
    auto it = args.is_object() ? args.find("event") : args.end();
    if (it == args.end() || !it->is_string())
      return std::unexpected(fmt::format("invalid args `event` for command `{}`: command {} missing required key event",
                                         command, command));
    return it->get<std::string>();
  };
  // The key is looked up before it is read because args is const, and indexing cannot create a
  // missing entry. A missing payload is delivered as null.
  auto payload = [&]() { return args.is_object() && args.contains("payload") ? args["payload"] : Json(nullptr); };
  if (command == "listen") {
    auto event = name();
    // The comma runs the reply first and then yields true, so a bad argument still counts as a
    // known, answered command.
    if (!event) return reply(std::unexpected(event.error())), true;
    page_listen(*event);
    // Incremented before use, so the first listener gets 1. Numbers are not given out again after
    // unlisten.
    reply(Json(++g_next_listener_id));
  } else if (command == "unlisten") {
    auto event = name();
    if (!event) return reply(std::unexpected(event.error())), true;
    // Listening ends by event name alone; the id handed out by listen is not read here.
    page_unlisten(*event);
    reply(Json(nullptr));
  } else if (command == "emit") {
    auto event = name();
    if (!event) return reply(std::unexpected(event.error())), true;
    deliver_event_to_page(*event, payload());
    reply(Json(nullptr));
  } else if (command == "emit_to") {
    auto event = name();
    if (!event) return reply(std::unexpected(event.error())), true;
    // A target that names another label skips the delivery, yet the page still gets null as for a
    // success.
    if (targets_main(args.is_object() && args.contains("target") ? args["target"] : Json(nullptr)))
      deliver_event_to_page(*event, payload());
    reply(Json(nullptr));
  } else {
    return false;
  }
  return true;
}

// The desktop's colour scheme, followed from the first question on: the page that asked also hears
// of every change, as "theme-changed" with the same "dark" or "light".
void answer_theme(const Reply& reply) {
  // Created on the first theme question and reused after that. It is never deleted, so its
  // callback can fire for as long as the process runs.
  static auto* watcher = new ColorSchemeWatcher([](ColorScheme scheme) {
    if (page_listens("theme-changed")) deliver_event_to_page("theme-changed", Json(color_scheme_name(scheme)));
  });
  // The callback holds its own copy of the reply, so it does not depend on the caller's reference
  // still being valid when the scheme is known.
  watcher->current([reply](ColorScheme scheme) { reply(Json(color_scheme_name(scheme))); });
}

// A logical 1280 by 720 at scale 2 is reported as 2560 by 1440.
Json size_of(int width, int height, int scale) { return Json{{"width", width * scale}, {"height", height * scale}}; }

Json position_of(int x, int y, int scale) { return Json{{"x", x * scale}, {"y", y * scale}}; }

// A display's monitor in physical pixels, as the page's window interface reads it; none is null.
Json monitor_of(GdkMonitor* monitor) {
  if (!monitor) return Json(nullptr);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle frame{};
  gdk_monitor_get_geometry(monitor, &frame);
  GdkRectangle work{};
  gdk_monitor_get_workarea(monitor, &work);
  // The text belongs to the monitor and may be null; Json takes a copy of it.
  const char* model = gdk_monitor_get_model(monitor);
  return Json{{"name", model ? Json(model) : Json(nullptr)},
              {"size", size_of(frame.width, frame.height, scale)},
              {"position", position_of(frame.x, frame.y, scale)},
              {"workArea",
               {{"position", position_of(work.x, work.y, scale)}, {"size", size_of(work.width, work.height, scale)}}},
              {"scaleFactor", static_cast<double>(scale)}};
}

// The point of monitor_from_point, given in physical pixels, in the display's own; none when x or y is not a number.
std::optional<GdkPoint> point_of(const Json& args, int scale) {
  auto coordinate = [&](const char* key) -> std::optional<int> {
    auto it = args.is_object() ? args.find(key) : args.end();
    if (it == args.end() || !it->is_number()) return std::nullopt;
    // Physical to logical: 3001 at scale 2 gives 1500.5, which the cast below cuts to 1500. The
    // comparison is written negated so that NaN is turned away too.
    const double value = it->get<double>() / scale;
    // Far off any screen, and not to be turned into an int.
    if (!(std::abs(value) < 1e9)) return std::nullopt;
    return static_cast<int>(value);
  };
  auto x = coordinate("x");
  auto y = coordinate("y");
  if (!x || !y) return std::nullopt;
  return GdkPoint{*x, *y};
}

// The monitor queries, the pointer's place on the screen and the title bar's maximize toggle.
// Activity names and scene identifiers belong to phone platforms and stay unknown here.
bool screen_call(std::string_view command, const Json& args, GtkWindow* window, const Reply& reply) {
  // The window is not null here, since window_call has checked it, but its GdkWindow is null until
  // the widget is realized.
  GtkWidget* widget = GTK_WIDGET(window);
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  const int scale = gtk_widget_get_scale_factor(widget);
  if (command == "available_monitors") {
    Json monitors = Json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      monitors.push_back(monitor_of(gdk_display_get_monitor(display, i)));
    reply(std::move(monitors));
  } else if (command == "primary_monitor") {
    // GDK may know no primary monitor; the page then gets null, not an error.
    reply(monitor_of(gdk_display_get_primary_monitor(display)));
  } else if (command == "current_monitor") {
    reply(monitor_of(gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr));
  } else if (command == "monitor_from_point") {
    auto point = point_of(args, scale);
    if (!point) {
      reply(std::unexpected(fmt::format("invalid args `x` and `y` for command `{}`: two numbers expected", command)));
    } else {
      // For a point outside every monitor GDK picks a nearby one, so the page seldom sees null
      // here.
      reply(monitor_of(gdk_display_get_monitor_at_point(display, point->x, point->y)));
    }
  } else if (command == "cursor_position") {
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    if (!pointer) return reply(std::unexpected(std::string("no pointer on this display"))), true;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    reply(Json{{"x", static_cast<double>(x * scale)}, {"y", static_cast<double>(y * scale)}});
  } else if (command == "internal_toggle_maximize") {
    // Like a double click on the title bar: only a resizable window changes.
    if (gtk_window_get_resizable(window)) {
      // A window that cannot be resized is left alone, and the page is still answered null.
      if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
      else gtk_window_maximize(window);
    }
    reply(Json(nullptr));
  } else {
    return false;
  }
  return true;
}

bool window_call(std::string_view command, const Json& args, GtkWindow* window, const Reply& reply) {
  // This comes before any GTK call and before the command is looked at, so without a window even
  // an unknown command gets this error.
  if (!window) {
    reply(std::unexpected(std::string("window not found")));
    return true;
  }
  GtkWidget* widget = GTK_WIDGET(window);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  const int scale = gtk_widget_get_scale_factor(widget);
  // Before the window is realized no bit is set, so maximized, minimized, fullscreen and
  // always-on-top are all answered false.
  const GdkWindowState flags = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  auto flag = [&](GdkWindowState bit) { return Json((flags & bit) != 0); };

  if (command == "close") {
    // Answered first, here and in destroy, because the page that waits for the reply goes away
    // with its window.
    reply(Json(nullptr));
    request_close(window);
  } else if (command == "destroy") {
    reply(Json(nullptr));
    // Tears the window down at once, without going through request_close. Neither window nor
    // widget may be used after this.
    gtk_widget_destroy(widget);
  } else if (command == "title") {
    const char* title = gtk_window_get_title(window);
    reply(Json(title ? title : ""));
  } else if (command == "get_all_windows") {
    reply(Json::array({"main"}));
  } else if (command == "scale_factor") {
    reply(Json(static_cast<double>(scale)));
  } else if (command == "inner_size") {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    GtkAllocation allocation{};
    // The child's area is the content without the title bar; a window with no child reports its
    // own allocation.
    gtk_widget_get_allocation(child ? child : widget, &allocation);
    reply(size_of(allocation.width, allocation.height, scale));
  } else if (command == "outer_size") {
    GdkRectangle frame{};
    // The frame extents include the window manager's decorations. An unrealized window has none
    // yet, so its plain size stands in.
    if (gdk) gdk_window_get_frame_extents(gdk, &frame);
    else gtk_window_get_size(window, &frame.width, &frame.height);
    reply(Json{{"width", frame.width * scale}, {"height", frame.height * scale}});
  } else if (command == "inner_position" || command == "outer_position") {
    int x = 0, y = 0;
    // The outer position is the corner of the frame, the inner one the origin of the GdkWindow.
    // With the origin at 100, 87 and scale 2 the inner answer is 200, 174; an unrealized window
    // gives 0, 0.
    if (command == "outer_position" && gdk) {
      GdkRectangle frame{};
      gdk_window_get_frame_extents(gdk, &frame);
      x = frame.x, y = frame.y;
    } else if (gdk) {
      gdk_window_get_origin(gdk, &x, &y);
    }
    reply(Json{{"x", x * scale}, {"y", y * scale}});
  } else if (command == "is_focused") {
    reply(Json(gtk_window_is_active(window) != FALSE));
  } else if (command == "is_visible") {
    reply(Json(gtk_widget_get_visible(widget) != FALSE));
  } else if (command == "is_maximized") {
    reply(flag(GDK_WINDOW_STATE_MAXIMIZED));
  } else if (command == "is_minimized") {
    reply(flag(GDK_WINDOW_STATE_ICONIFIED));
  } else if (command == "is_fullscreen") {
    reply(flag(GDK_WINDOW_STATE_FULLSCREEN));
  } else if (command == "is_always_on_top") {
    reply(flag(GDK_WINDOW_STATE_ABOVE));
  } else if (command == "is_decorated") {
    reply(Json(gtk_window_get_decorated(window) != FALSE));
  } else if (command == "is_resizable" || command == "is_maximizable") {
    reply(Json(gtk_window_get_resizable(window) != FALSE));
  } else if (command == "is_minimizable") {
    reply(Json(true));
  } else if (command == "is_closable") {
    reply(Json(gtk_window_get_deletable(window) != FALSE));
  } else if (command == "is_enabled") {
    reply(Json(gtk_widget_get_sensitive(widget) != FALSE));
  } else if (command == "theme") {
    answer_theme(reply);
  } else {
    // Last resort for names not matched above; its false travels back unchanged, so the caller can
    // report the command as not found.
    return screen_call(command, args, window, reply);
  }
  return true;
}

}  // namespace

bool window_plugin_call(std::string_view plugin, std::string_view command, const Json& args, GtkWindow* window,
                        const Reply& reply) {
  if (plugin == "event") return event_call(command, args, reply);
  if (plugin == "window") return window_call(command, args, window, reply);
  return false;
}

}  // namespace zamrel
