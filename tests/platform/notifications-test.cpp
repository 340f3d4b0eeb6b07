// System notifications against a stand-in notification daemon (python-dbusmock's template) on the
// private session bus that the test's session script provides.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/notifications.h"
#include "platform/session-bus.h"
#include "shell/page-call.h"

namespace zamrel {
namespace {

using namespace std::chrono_literals;

// Sends notifications through show_notification and through the page's notify and batch commands,
// then asks the daemon which calls reached it. The one test depends on its order: it needs a bus
// without the service for the failure text, then starts the daemon and waits for its name, and at
// the end compares the Notify calls in the order they were made.
constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

bool name_has_owner(GDBusConnection* bus) { return bus_name_has_owner(bus, kName); }

// The Notify calls the stand-in received: (app name, summary, body) each.
std::vector<std::array<std::string, 3>> received_notifications(GDBusConnection* bus) {
  std::vector<std::array<std::string, 3>> out;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, kName, kPath, "org.freedesktop.DBus.Mock", "GetCalls", nullptr,
                                  G_VARIANT_TYPE("(a(tsav))"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  // Without a reply the list is empty, and the caller's comparison fails on it.
  if (!reply) return out;
  GVariantIter* calls = nullptr;
  g_variant_get(reply, "(a(tsav))", &calls);
  guint64 when = 0;
  const char* method = nullptr;
  GVariantIter* args = nullptr;
  // The loop call releases args before each new round, so the continue below leaks nothing;
  // leaving by break would. "&s" borrows the method's name from the reply, so it is not freed.
  while (g_variant_iter_loop(calls, "(t&sav)", &when, &method, &args)) {
    if (std::string_view(method) != "Notify") continue;
    std::vector<std::string> texts;
    GVariant* arg = nullptr;
    // Unlike the loop above, this hands over a reference each time, so the argument and the value
    // inside it are both released.
    while ((arg = g_variant_iter_next_value(args))) {
      GVariant* inner = g_variant_get_variant(arg);
      // Notify's replaced id, actions, hints and timeout are not strings and drop out here. That
      // fixes the positions below, with the icon at texts[1].
      if (g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING)) texts.emplace_back(g_variant_get_string(inner, nullptr));
      g_variant_unref(inner);
      g_variant_unref(arg);
    }
    // app_name, app_icon, summary, body are the string arguments in that order.
    if (texts.size() >= 4) out.push_back({texts[0], texts[2], texts[3]});
  }
  g_variant_iter_free(calls);
  g_variant_unref(reply);
  return out;
}

CommandResult page_call(std::string key, Json args) {
  // Shared with the callback, so the promise still exists if an answer comes after the wait has
  // given up.
  auto answer = std::make_shared<std::promise<CommandResult>>();
  auto future = answer->get_future();
  handle_page_call(PageCall{std::move(key), std::move(args), "zamrel://localhost/index.html", "main", "main", nullptr},
                   [answer](CommandResult result) { answer->set_value(std::move(result)); });
  // Turns the callback into a blocking call. The main loop does not run during the wait, so the
  // answer has to come within the call above or from another thread.
  if (future.wait_for(30s) != std::future_status::ready) return std::unexpected(std::string("no answer"));
  return future.get();
}

TEST(Notifications, ReachTheNotificationService) {
  GDBusConnection* bus = session_bus();
  ASSERT_NE(bus, nullptr) << "run under tests/platform/session.sh";
  // A service already on the bus would spoil the failure check that follows.
  ASSERT_FALSE(name_has_owner(bus));

  // With no notification service on the bus the call fails with a text.
  auto absent = show_notification({"Update ready", "Zamrel 2.0.9"});
  ASSERT_FALSE(absent.has_value());
  EXPECT_TRUE(absent.error().starts_with("notifications unavailable: ")) << absent.error();

  const gchar* argv[] = {"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon", nullptr};
  GError* error = nullptr;
  GSubprocess* daemon = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDOUT_SILENCE, &error);
  ASSERT_NE(daemon, nullptr) << error->message;
  // Waits at most 400 times 50 ms, which is 20 seconds, and stops as soon as the name appears.
  for (int i = 0; i < 400 && !name_has_owner(bus); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(name_has_owner(bus)) << "the stand-in daemon did not come up";

  auto id = show_notification({"Update ready", "Zamrel 2.0.9 is ready to install"});
  ASSERT_TRUE(id.has_value()) << id.error();
  // The notification standard does not use 0 as an id.
  EXPECT_GT(*id, 0u);

  auto shown =
      page_call("plugin:notification|notify", {{"options", {{"title", "Download complete"}, {"body", "3 files"}}}});
  ASSERT_TRUE(shown.has_value()) << shown.error();
  EXPECT_EQ(*shown, Json(nullptr));
  auto untitled = page_call("plugin:notification|notify", {{"options", {{"body", "x"}}}});
  ASSERT_FALSE(untitled.has_value());
  EXPECT_EQ(untitled.error(), "invalid args `title` for command `notify`: command notify missing required key title");

  auto batch = page_call("plugin:notification|batch",
                         {{"notifications", {{{"title", "First"}}, {{"title", "Second"}, {"body", "two"}}}}});
  ASSERT_TRUE(batch.has_value()) << batch.error();
  EXPECT_EQ(*batch, Json(nullptr));

  using Seen = std::array<std::string, 3>;
  // The call made before the daemon ran and the one without a title are not in the list, so
  // neither reached it. "First" had no body and arrives with an empty one.
  EXPECT_EQ(received_notifications(bus),
            (std::vector<Seen>{{"Zamrel", "Update ready", "Zamrel 2.0.9 is ready to install"},
                               {"Zamrel", "Download complete", "3 files"},
                               {"Zamrel", "First", ""},
                               {"Zamrel", "Second", "two"}}));

  // Dropping the reference would not end the process, so it is killed and waited for first.
  g_subprocess_force_exit(daemon);
  g_subprocess_wait(daemon, nullptr, nullptr);
  g_object_unref(daemon);
  g_object_unref(bus);
}

}  // namespace
}  // namespace zamrel
