// The page's close request on a real window under a virtual display: held while the page listens
// for "close-requested", else the window goes and the event loop ends with 0. (The loop ends once
// per process, so destroy has its own test program.)
#include "shell/window-fixture.h"

namespace zamrel {
namespace {

TEST_F(WindowTest, CloseIsHeldWhileThePageListensThenEndsTheLoop) {
  int code = run_loop_with([] {
    EXPECT_TRUE(call("plugin:event|listen", {{"event", "close-requested"}}).has_value());
    EXPECT_EQ(call("plugin:window|close"), Json(nullptr));
    EXPECT_NE(main_window(), nullptr) << "the close was not held for the page";
    gtk_window_close(main_window());  // the title bar's close button
    while (gtk_events_pending()) gtk_main_iteration();
    EXPECT_NE(main_window(), nullptr) << "the title bar's close was not held for the page";

    EXPECT_EQ(call("plugin:event|unlisten", {{"event", "close-requested"}}), Json(nullptr));
    EXPECT_EQ(call("plugin:window|close"), Json(nullptr));
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(main_window(), nullptr);
}

}  // namespace
}  // namespace zamrel
