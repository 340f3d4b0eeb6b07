// A real main window under a virtual display, for tests that end its event loop: page calls and
// scripts from inside the loop, and the loop's exit code. (The loop ends once per process, so each
// such test is a program of its own.)
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "config/app-context.h"
#include "fixtures/temp-dir.h"
#include "shell/main-thread.h"
#include "shell/page-call.h"
#include "shell/window.h"

namespace zamrel {
namespace {

inline CommandResult call(std::string key, Json args = Json::object()) {
  std::optional<CommandResult> answer;
  handle_page_call(
      PageCall{std::move(key), std::move(args), "zamrel://localhost/index.html", "main", "main", main_window()},
      [&answer](CommandResult result) { answer = std::move(result); });
  while (!answer) gtk_main_iteration_do(TRUE);
  return *answer;
}

// Runs the loop until `ready`, looking again at least every 20 ms; false when 30 s went by first.
inline bool wait_until(const std::function<bool()>& ready) {
  bool expired = false;
  const guint limit = g_timeout_add_seconds(
      30, [](gpointer flag) -> gboolean { return *static_cast<bool*>(flag) = true, G_SOURCE_REMOVE; }, &expired);
  const guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!ready() && !expired) gtk_main_iteration_do(TRUE);
  g_source_remove(tick);
  if (!expired) g_source_remove(limit);
  return ready();
}

// The page's text of the script's value, or "error: " and the failure.
inline std::string evaluate(const std::string& script) {
  struct Answer {
    bool done = false;
    std::string text;
  } answer;
  webkit_web_view_evaluate_javascript(
      main_webview(), script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        auto& answer = *static_cast<Answer*>(data);
        GError* error = nullptr;
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
          char* text = jsc_value_to_string(value);
          answer.text = text ? text : "";
          g_free(text);
          g_object_unref(value);
        } else {
          answer.text = std::string("error: ") + error->message;
          g_error_free(error);
        }
        answer.done = true;
      },
      &answer);
  while (!answer.done) gtk_main_iteration_do(TRUE);
  return answer.text;
}

// The value of a script run in the page, as JSON.
inline Json page_value(const std::string& script) {
  std::optional<Json> value;
  webkit_web_view_evaluate_javascript(
      main_webview(), script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        auto& out = *static_cast<std::optional<Json>*>(data);
        JSCValue* answer = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        char* text = answer ? jsc_value_to_json(answer, 0) : nullptr;
        out = text ? Json::parse(text, nullptr, false) : Json("no value");
        g_free(text);
        if (answer) g_object_unref(answer);
      },
      &value);
  while (!value) gtk_main_iteration_do(TRUE);
  return *value;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    setenv("HOME", home_.path().c_str(), 1);
    for (const char* variable : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) unsetenv(variable);
    auto context = build_app_context(FrontEndAssets{});
    ASSERT_TRUE(context.has_value()) << context.error();
    context_ = std::move(*context);
    auto created = create_main_window(context_, {});
    ASSERT_TRUE(created.has_value()) << created.error();
    ASSERT_NE(main_window(), nullptr);
  }

  // Runs `steps` from inside the event loop, once the first page load is over (a load forgets
  // what the page listened to), and answers the loop's exit code.
  int run_loop_with(std::function<void()> steps) {
    // Queued, not run here: the steps must run inside the loop that they end.
    g_idle_add_once(
        [](gpointer data) {
          std::unique_ptr<std::function<void()>> steps(static_cast<std::function<void()>*>(data));
          while (webkit_web_view_is_loading(main_webview())) gtk_main_iteration_do(TRUE);
          (*steps)();
        },
        new std::function<void()>(std::move(steps)));
    return run_event_loop();
  }

  testing::TempDir home_;
  AppContext context_;
};

}  // namespace
}  // namespace zamrel
