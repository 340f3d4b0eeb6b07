// A stand-in for the desktop's settings portal on the private session bus of tests/platform/session.sh:
// python-dbusmock as org.freedesktop.portal.Desktop, whose Settings interface answers the appearance's
// colour scheme through ReadOne (or, as portals before version 2, through Read only) and announces a
// change with SettingChanged. Also a bounded wait that runs the main loop meanwhile.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "platform/session-bus.h"

namespace zamrel {
namespace {

// Runs the main loop until `ready` holds, for at most 30 s; answers whether it holds.
inline bool spin_until(const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class FakePortal {
 public:
  static constexpr const char* kName = "org.freedesktop.portal.Desktop";
  static constexpr const char* kPath = "/org/freedesktop/portal/desktop";
  static constexpr const char* kSettings = "org.freedesktop.portal.Settings";
  enum class Methods { ReadOne, ReadOnly };

  explicit FakePortal(std::uint32_t scheme, Methods methods = Methods::ReadOne) : methods_(methods) {
    GError* error = nullptr;
    bus_ = session_bus();
    if (!bus_) return;
    const gchar* argv[] = {"/usr/bin/python3", "-m", "dbusmock", kName, kPath, kSettings, nullptr};
    mock_ = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDOUT_SILENCE, &error);
    if (!mock_) {
      ADD_FAILURE() << "python-dbusmock did not start: " << error->message;
      g_error_free(error);
      return;
    }
    for (int i = 0; i < 600 && !owned(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(owned()) << "the stand-in portal did not come up";
    answer(scheme);
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_, kName, kSettings, "SettingChanged", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer heard) {
          ++*static_cast<int*>(heard);
        },
        &heard_, nullptr);
  }

  ~FakePortal() {
    if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    if (mock_) {
      g_subprocess_force_exit(mock_);
      g_subprocess_wait(mock_, nullptr, nullptr);
      g_object_unref(mock_);
    }
    // The name goes with the process; the next stand-in must not meet this one's.
    for (int i = 0; bus_ && i < 600 && owned(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (bus_) g_object_unref(bus_);
  }

  FakePortal(const FakePortal&) = delete;
  FakePortal& operator=(const FakePortal&) = delete;

  // From now on the colour scheme is `scheme`, and the portal says so.
  void change(std::uint32_t scheme) {
    answer(scheme);
    emit("org.freedesktop.appearance", "color-scheme", scheme);
  }

  // Runs the main loop until this process has heard `count` SettingChanged signals in all, and then
  // until every other listener of this process has had its turn at them.
  void wait_heard(int count) {
    EXPECT_TRUE(spin_until([&] { return heard_ >= count; })) << "heard " << heard_ << " of " << count;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  // A SettingChanged signal of any setting, with a number as its value.
  void emit(const char* space, const char* key, std::uint32_t value) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&args, "v", g_variant_new_string(space));
    g_variant_builder_add(&args, "v", g_variant_new_string(key));
    g_variant_builder_add(&args, "v", g_variant_new_variant(g_variant_new_uint32(value)));
    mock_call("EmitSignal", g_variant_new("(sssav)", kSettings, "SettingChanged", "ssv", &args));
  }

 private:
  bool owned() const { return bus_name_has_owner(bus_, kName); }

  // What the read methods answer from now on: "ReadOne" the value in one variant, "Read" in two.
  void answer(std::uint32_t scheme) {
    const std::string number = std::to_string(scheme);
    const bool one = methods_ == Methods::ReadOne;
    const std::string code =
        one ? "ret = dbus.UInt32(" + number + ")" : "ret = dbus.UInt32(" + number + ", variant_level=1)";
    mock_call("AddMethod", g_variant_new("(sssss)", kSettings, one ? "ReadOne" : "Read", "ss", "v", code.c_str()));
  }

  void mock_call(const char* method, GVariant* args) {
    if (!bus_ || !mock_) return;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, kName, kPath, "org.freedesktop.DBus.Mock", method, args,
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) {
      ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
      return;
    }
    g_variant_unref(reply);
  }

  Methods methods_;
  int heard_ = 0;
  guint subscription_ = 0;
  GDBusConnection* bus_ = nullptr;
  GSubprocess* mock_ = nullptr;
};

}  // namespace
}  // namespace zamrel
