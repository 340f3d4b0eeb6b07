// The page's destroy on a real window under a virtual display: it ends the event loop with 0 even
// while the page listens for the close request. (The loop ends once per process, so the close
// request has its own test program.)
#include "shell/window-fixture.h"

namespace zamrel {
namespace {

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
