// The colour scheme from the freedesktop settings portal and GTK's settings. Dark desktops usually
// leave GTK's prefer-dark flag off and say "dark" through the portal or through the theme's name,
// so the flag alone would show a dark desktop the light palette.
#include "platform/color-scheme.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "runtime/ascii.h"

namespace zamrel {
namespace {

// Works out whether the desktop is dark or light and reports changes of that. The watcher's
// constructor hooks GTK's settings and asks for the session bus; on_bus then subscribes to the
// portal's signal and starts a read, whose result, or failure unless cancelled, goes through
// answered() and releases the callers queued by current(). Later signals go through changed(),
// which calls back only when the scheme differs from the last one told. They share one Impl, which
// the Shared handed to each pending call keeps alive, so a reply that arrives after the watcher is
// gone still finds it.
constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorSchemeKey = "color-scheme";
constexpr std::uint32_t kPortalPrefersDark = 1;
constexpr std::uint32_t kPortalPrefersLight = 2;
// A portal that has not answered by then counts as having no preference; its later changes still count.
constexpr std::chrono::milliseconds kPortalTimeout{5000};

// The portal's value, inside as many variants as it came in ("Read" wraps it once more than "ReadOne").
std::optional<std::uint32_t> portal_value(GVariant* value) {
  // The extra reference lets the loop release inner the same way in each round and leaves the
  // caller's alone. Once "(v)" is unpacked, a ReadOne reply is already the number and skips the
  // loop, while a Read reply is a variant around it and takes one round.
  GVariant* inner = g_variant_ref(value);
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* next = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = next;
  }
  std::optional<std::uint32_t> found;
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) found = g_variant_get_uint32(inner);
  g_variant_unref(inner);
  return found;
}

struct GtkAppearance {
  bool prefers_dark = false;
  std::string theme_name;
};

// GTK_THEME ("Adwaita:dark") replaces the theme of the settings wherever GTK loads one.
GtkAppearance gtk_appearance() {
  GtkAppearance appearance;
  // Without a display there are no settings, and the defaults stand: no dark flag and an empty
  // theme name.
  if (GtkSettings* settings = gtk_settings_get_default()) {
    gboolean dark = FALSE;
    gchar* name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &name, nullptr);
    appearance.prefers_dark = dark != FALSE;
    appearance.theme_name = name ? name : "";
    g_free(name);
  }
  // Replaces the name only; the dark flag read above stays as it is.
  if (const char* forced = std::getenv("GTK_THEME"); forced && *forced) appearance.theme_name = forced;
  return appearance;
}

}  // namespace

struct ColorSchemeWatcher::Impl {
  std::function<void(ColorScheme)> on_change;
  GCancellable* cancellable = g_cancellable_new();
  GDBusConnection* bus = nullptr;
  // 0 while nothing is subscribed; when it is set, bus is set too, which the watcher's destructor
  // relies on.
  guint subscription = 0;
  GtkSettings* settings = nullptr;
  std::vector<gulong> handlers;
  // Also set when the read fails, because a failure counts as an answer without a preference.
  bool portal_answered = false;
  std::optional<std::uint32_t> portal;
  std::optional<ColorScheme> last;  // what the answers and changes said so far
  std::vector<std::function<void(ColorScheme)>> waiting;

  ~Impl() {
    if (bus) g_object_unref(bus);
    g_object_unref(cancellable);
  }

  ColorScheme scheme() const {
    const GtkAppearance gtk = gtk_appearance();
    return choose_color_scheme(portal, gtk.prefers_dark, gtk.theme_name);
  }

  // Before the portal's first answer nothing is reported: that answer settles the scheme anyway.
  void changed() {
    if (!portal_answered) return;
    const ColorScheme now = scheme();
    if (last == now) return;
    last = now;
    if (on_change) on_change(now);
  }

  void answered(std::optional<std::uint32_t> value) {
    portal = value;
    portal_answered = true;
    // Stored before the callbacks run, so that a later change is measured against what they were
    // told.
    last = scheme();
    // The queue is emptied first, so a callback may call current() without altering the vector
    // being walked; portal_answered is set by then, and such a call is answered at once.
    for (auto& done : std::exchange(waiting, {})) done(*last);
  }
};

namespace {

using Shared = std::shared_ptr<ColorSchemeWatcher::Impl>;

void read_portal(const Shared& impl, const char* method);

struct PortalRead {
  Shared impl;
  // True for the first attempt only, so the fallback to "Read" happens at most once.
  bool read_one;
};

void on_portal_read(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes over the record made by read_portal, so each return below frees it.
  std::unique_ptr<PortalRead> read(static_cast<PortalRead*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    // Portals before version 2 of the interface have only the older "Read".
    const bool older = read->read_one && g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
    g_error_free(error);
    // Cancelling is done by the watcher's destructor, so nobody is left to answer.
    if (cancelled) return;
    if (older) return read_portal(read->impl, "Read");
    return read->impl->answered(std::nullopt);
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  read->impl->answered(portal_value(value));
  // portal_value gives back only the reference it took itself; the one from g_variant_get is
  // released here.
  g_variant_unref(value);
  g_variant_unref(reply);
}

// Starts the call and returns. The heap record carries the shared state to on_portal_read and
// notes whether this was "ReadOne", the one method whose absence leads to another try.
void read_portal(const Shared& impl, const char* method) {
  g_dbus_connection_call(impl->bus, kPortalName, kPortalPath, kSettingsInterface, method,
                         g_variant_new("(ss)", kAppearance, kColorSchemeKey), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(kPortalTimeout.count()), impl->cancellable,
                         on_portal_read, new PortalRead{impl, std::string_view(method) == "ReadOne"});
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        gpointer data) {
  auto& impl = *static_cast<Shared*>(data);
  const gchar* space = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  // With "&s" the strings point into parameters and must not be freed, while "v" hands out a
  // reference that has to be released.
  g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
  if (std::string_view(space) == kAppearance && std::string_view(key) == kColorSchemeKey) {
    // A value that is no uint32 becomes no preference, so GTK's settings decide again.
    impl->portal = portal_value(value);
    impl->changed();
  }
  g_variant_unref(value);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Shared> impl(static_cast<Shared*>(data));
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus) {
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(error);
    if (!cancelled) (*impl)->answered(std::nullopt);
    return;
  }
  // The bus can arrive although the watcher was destroyed meanwhile; subscribing then would leave
  // a subscription that nobody removes.
  if (g_cancellable_is_cancelled((*impl)->cancellable)) {
    g_object_unref(bus);
    return;
  }
  (*impl)->bus = bus;
  // Subscribed before the first read, so that no change falls between the two.
  (*impl)->subscription = g_dbus_connection_signal_subscribe(
      bus, kPortalName, kSettingsInterface, "SettingChanged", kPortalPath, kAppearance, G_DBUS_SIGNAL_FLAGS_NONE,
      on_setting_changed, new Shared(*impl), [](gpointer held) { delete static_cast<Shared*>(held); });
  read_portal(*impl, "ReadOne");
}

// Gets the bare Impl pointer and no share in it, so the watcher's destructor has to disconnect
// these handlers before it lets go of the Impl.
void on_gtk_setting(GObject*, GParamSpec*, gpointer data) { static_cast<ColorSchemeWatcher::Impl*>(data)->changed(); }

}  // namespace

std::string_view color_scheme_name(ColorScheme scheme) { return scheme == ColorScheme::Dark ? "dark" : "light"; }

ColorScheme choose_color_scheme(std::optional<std::uint32_t> portal, bool gtk_prefers_dark,
                                std::string_view gtk_theme_name) {
  // An explicit portal preference beats GTK: 2 gives Light even with the dark flag set. With 0,
  // another number or no value the flag decides, then the name: "Adwaita-Dark" is lowered to
  // "adwaita-dark" and gives Dark, "Adwaita" gives Light.
  if (portal == kPortalPrefersDark) return ColorScheme::Dark;
  if (portal == kPortalPrefersLight) return ColorScheme::Light;
  if (gtk_prefers_dark) return ColorScheme::Dark;
  const std::string name = ascii_lower(gtk_theme_name);
  return name.ends_with("-dark") || name.ends_with(":dark") ? ColorScheme::Dark : ColorScheme::Light;
}

ColorSchemeWatcher::ColorSchemeWatcher(std::function<void(ColorScheme)> on_change) : impl_(std::make_shared<Impl>()) {
  impl_->on_change = std::move(on_change);
  if ((impl_->settings = gtk_settings_get_default())) {
    // Held so that the destructor can still disconnect from the same object.
    g_object_ref(impl_->settings);
    for (const char* signal : {"notify::gtk-theme-name", "notify::gtk-application-prefer-dark-theme"})
      impl_->handlers.push_back(g_signal_connect(impl_->settings, signal, G_CALLBACK(on_gtk_setting), impl_.get()));
  }
  g_bus_get(G_BUS_TYPE_SESSION, impl_->cancellable, on_bus, new Shared(impl_));
}

ColorSchemeWatcher::~ColorSchemeWatcher() {
  // Makes calls still under way end in on_bus or on_portal_read without an answer; they may finish
  // after this destructor.
  g_cancellable_cancel(impl_->cancellable);
  if (impl_->settings) {
    for (gulong handler : impl_->handlers) g_signal_handler_disconnect(impl_->settings, handler);
    g_object_unref(impl_->settings);
  }
  // Also releases the Shared that the subscription holds, which would otherwise keep the Impl
  // alive.
  if (impl_->subscription) g_dbus_connection_signal_unsubscribe(impl_->bus, impl_->subscription);
  impl_->on_change = nullptr;
  impl_->waiting.clear();
}

void ColorSchemeWatcher::current(std::function<void(ColorScheme)> done) {
  if (!impl_->portal_answered) return impl_->waiting.push_back(std::move(done));
  // Computed afresh and stored, so that changed() compares with what this caller was told.
  impl_->last = impl_->scheme();
  done(*impl_->last);
}

}  // namespace zamrel
