// A blocking Notify call on the session bus; callers run it off the main thread.
#include "platform/notifications.h"

#include <gio/gio.h>

#include <fmt/format.h>

#include "config/app-config.h"

namespace zamrel {

// Sends one notification over D-Bus and waits for the reply, turning a missing bus or a failed
// call into an error text. `timeout` bounds the Notify call alone, not the connection to the bus
// before it.
std::expected<std::uint32_t, std::string> show_notification(const Notification& notification,
                                                            std::chrono::milliseconds timeout) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string text = fmt::format("notifications unavailable: {}", error->message);
    g_error_free(error);
    return std::unexpected(text);
  }
  std::string app_name(kProductName);
  // Both lists stay empty. g_variant_new consumes the builders, so they need no clearing
  // afterwards.
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // The call takes over the floating parameter tuple. The expected type "(u)" makes any other
  // reply shape an error, so the unpacking below can rely on it.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, "", notification.title.c_str(), notification.body.c_str(),
                    &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(timeout.count()), nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    std::string text = fmt::format("notifications unavailable: {}", error->message);
    g_error_free(error);
    return std::unexpected(text);
  }
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  return id;
}

}  // namespace zamrel
