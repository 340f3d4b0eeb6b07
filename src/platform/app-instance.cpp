// The single instance through GtkApplication's uniqueness on the session bus. A later start does
// not fire and forget its activation: it waits for the running instance's answer, so a start is
// never lost to an instance that is just ending (a relaunch); then it takes the name itself.
#include "platform/app-instance.h"

#include <gtk/gtk.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/app-config.h"

namespace zamrel {
namespace {

// How long a later start waits for the running instance to answer, and how often it tries to
// take the name of an instance that ended meanwhile before it runs without the guarantee.
constexpr int kActivateTimeoutMilliseconds = 5000;
constexpr int kClaimAttempts = 3;

std::atomic<GApplication*> g_primary{nullptr};

std::function<void()>& activate_handler() {
  static auto* handler = new std::function<void()>();
  return *handler;
}

void on_activate(GApplication*, gpointer) {
  if (activate_handler()) activate_handler()();
}

std::string object_path(std::string_view id) {
  std::string path = "/";
  for (char c : id) path.push_back(c == '.' ? '/' : c);
  return path;
}

enum class Activation { Done, OwnerGone, Failed };

Activation activate_running_instance(GApplication* app) {
  GDBusConnection* bus = g_application_get_dbus_connection(app);
  if (!bus) return Activation::Failed;
  GVariantBuilder platform_data;
  g_variant_builder_init(&platform_data, G_VARIANT_TYPE_VARDICT);
  // Lets the running window take the focus that the desktop gave to this start.
  if (const char* startup_id = std::getenv("DESKTOP_STARTUP_ID"); startup_id && *startup_id)
    g_variant_builder_add(&platform_data, "{sv}", "desktop-startup-id", g_variant_new_string(startup_id));
  const std::string id(kIdentifier);
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, id.c_str(), object_path(id).c_str(), "org.freedesktop.Application", "Activate",
                                  g_variant_new("(a{sv})", &platform_data), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                  kActivateTimeoutMilliseconds, nullptr, &error);
  if (reply) {
    g_variant_unref(reply);
    return Activation::Done;
  }
  const bool gone = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                    g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                    g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY);
  std::fprintf(stderr, "the running instance did not answer: %s\n", error->message);
  g_error_free(error);
  return gone ? Activation::OwnerGone : Activation::Failed;
}

}  // namespace

InstanceRole claim_single_instance(std::function<void()> on_activate_request) {
  activate_handler() = std::move(on_activate_request);
  const std::string id(kIdentifier);
  for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
    GApplication* app = G_APPLICATION(gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS));
    GError* error = nullptr;
    if (!g_application_register(app, nullptr, &error)) {
      std::fprintf(stderr, "running without the single-instance check: %s\n", error->message);
      g_error_free(error);
      g_object_unref(app);
      return InstanceRole::Alone;
    }
    if (!g_application_get_is_remote(app)) {
      // Kept for the whole process: it owns the name and answers later starts.
      g_signal_connect(app, "activate", G_CALLBACK(on_activate), nullptr);
      if (!g_application_get_dbus_connection(app)) return InstanceRole::Alone;
      g_primary.store(app);
      return InstanceRole::Primary;
    }
    // Left alive: a registered GApplication cannot be given up without a warning, and it is small.
    const Activation activation = activate_running_instance(app);
    // An instance that does not answer in time still runs: a second one would fight it over
    // the helper's ports and lockfile, so this start ends as if it had been answered.
    if (activation != Activation::OwnerGone) return InstanceRole::Secondary;
  }
  return InstanceRole::Alone;
}

void release_single_instance() {
  GApplication* app = g_primary.exchange(nullptr);
  if (!app) return;
  GDBusConnection* bus = g_application_get_dbus_connection(app);
  if (!bus) return;
  const std::string id(kIdentifier);
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "ReleaseName", g_variant_new("(s)", id.c_str()), G_VARIANT_TYPE("(u)"),
                                  G_DBUS_CALL_FLAGS_NONE, kActivateTimeoutMilliseconds, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
}

}  // namespace zamrel
