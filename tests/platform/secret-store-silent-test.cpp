// A Secret Service that never answers (as a keyring waiting on an unlock prompt): each token
// command gives up after its bound with a text that says so, instead of holding the caller.
// Runs on a private session bus (tests/platform/session.sh), where this test owns the service's name.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/secret-store.h"
#include "shell/dispatcher.h"

namespace zamrel {
namespace {

// Every call to this connection is swallowed; replies to its own calls still come through.
GDBusMessage* drop_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    g_object_unref(message);
    return nullptr;
  }
  return message;
}

TEST(SecretStoreSilent, EveryCommandEndsWithinItsBound) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(address, nullptr) << "run under tests/platform/session.sh";
  GError* error = nullptr;
  GDBusConnection* silent = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  ASSERT_NE(silent, nullptr) << error->message;
  g_dbus_connection_add_filter(silent, drop_calls, nullptr, nullptr);
  GVariant* owned =
      g_dbus_connection_call_sync(silent, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  ASSERT_NE(owned, nullptr) << error->message;
  guint32 reply = 0;
  g_variant_get(owned, "(u)", &reply);
  g_variant_unref(owned);
  ASSERT_EQ(reply, 1u) << "the service's name is taken on this bus";

  AppState state;
  struct Case {
    std::string_view command;
    Json args;
  };
  const Case cases[] = {
      {"set_access_token", {{"token", "zmr_secret_value"}}},
      {"get_access_token", Json::object()},
      {"delete_access_token", Json::object()},
  };
  for (const Case& c : cases) {
    auto result = run_command(c.command, c.args, state);
    ASSERT_FALSE(result.has_value()) << c.command;
    EXPECT_EQ(result.error(),
              "credential store unavailable: cannot reach the Secret Service: no answer within 5 seconds (the "
              "keyring may be locked or waiting for its unlock prompt)")
        << c.command;
  }
  g_object_unref(silent);
}

}  // namespace
}  // namespace zamrel
