// The page's destroy on a real window under a virtual display: it ends the event loop with 0 even
// while the page listens for the close request. (The loop ends once per process, so the close
// request has its own test program.)
#include "shell/window-fixture.h"

namespace zamrel {
namespace {

TEST_F(WindowTest, DestroyEndsTheLoopEvenWhileThePageListens) {
  // The window carries the compiled-in 32x32 icon, the same pixels as the bundle's icons/32x32.png.
  GdkPixbuf* icon = gtk_window_get_icon(main_window());
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
  GError* error = nullptr;
  std::string png = std::string(std::getenv("ZAMREL_SOURCE_DIR")) + "/icons/32x32.png";
  GdkPixbuf* file = gdk_pixbuf_new_from_file(png.c_str(), &error);
  ASSERT_NE(file, nullptr) << (error ? error->message : "");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(gdk_pixbuf_read_pixels(file)), 4096),
            std::string(reinterpret_cast<const char*>(gdk_pixbuf_read_pixels(icon)), 4096));
  g_object_unref(file);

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
