// The page's destroy on a real window under a virtual display: it ends the event loop with 0 even
// while the page listens for the close request. (The loop ends once per process, so the close
// request has its own test program.)
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

#include "config/app-context.h"
#include "fixtures/temp-dir.h"
#include "shell/main-thread.h"
#include "shell/page-call.h"
#include "shell/window.h"

namespace zamrel {
namespace {

CommandResult call(std::string key, Json args = Json::object()) {
  std::optional<CommandResult> answer;
  handle_page_call(
      PageCall{std::move(key), std::move(args), "zamrel://localhost/index.html", "main", "main", main_window()},
      [&answer](CommandResult result) { answer = std::move(result); });
  while (!answer) gtk_main_iteration_do(TRUE);
  return *answer;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    setenv("HOME", home_.path().c_str(), 1);
    for (const char* variable : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) unsetenv(variable);
    auto context = config::build_app_context(config::FrontEndAssets{});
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
  config::AppContext context_;
};

TEST_F(WindowTest, DestroyEndsTheLoopEvenWhileThePageListens) {
  int code = run_loop_with([] {
    EXPECT_TRUE(call("plugin:event|listen", {{"event", "close-requested"}}).has_value());
    EXPECT_EQ(call("plugin:window|set_title", {{"value", "x"}}).error(),
              "Command plugin:window|set_title not allowed by ACL");
    EXPECT_EQ(call("plugin:window|title"), Json("Zamrel"));
    EXPECT_EQ(call("plugin:window|destroy"), Json(nullptr));
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(main_window(), nullptr);
}

}  // namespace
}  // namespace zamrel
