// What the tests on the private session bus of tests/platform/session.sh share: the bus itself, and
// whether a stand-in service has taken its name on it.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace zamrel {
namespace {

// The session bus, or null (with a test failure) when the test runs outside the session script.
inline GDBusConnection* session_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    ADD_FAILURE() << "no session bus (run under tests/platform/session.sh): " << error->message;
    g_error_free(error);
  }
  return bus;
}

inline bool bus_name_has_owner(GDBusConnection* bus, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  return owned;
}

}  // namespace
}  // namespace zamrel
