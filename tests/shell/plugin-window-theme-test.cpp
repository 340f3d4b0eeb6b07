// The window's theme answer on a real window under a virtual display, with a stand-in settings
// portal on the session bus: the desktop's colour scheme, and every change of it sent to the
// listening page as "theme-changed". (The loop ends once per process: a test program of its own.)
#include "platform/fake-portal.h"
#include "shell/window-fixture.h"

namespace zamrel {
namespace {

TEST_F(WindowTest, ThemeIsTheDesktopsAndItsChangesReachTheListeningPage) {
  unsetenv("GTK_THEME");
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, "gtk-theme-name", "Adwaita",
               nullptr);
  FakePortal portal(1);  // prefer dark
  int code = run_loop_with([&] {
    // A page of our origin with nothing but the bridge, standing in for the front end.
    webkit_web_view_load_html(main_webview(), "<!doctype html><title>theme</title>", "zamrel://localhost/index.html");
    while (webkit_web_view_is_loading(main_webview())) gtk_main_iteration_do(TRUE);
    page_value("window.themes = []; window.__ZAMREL__.listen('theme-changed', (e) => themes.push(e.payload)); 0");
    EXPECT_TRUE(spin_until([] { return page_listens("theme-changed"); }));

    EXPECT_EQ(call("plugin:window|theme"), Json("dark"));
    portal.change(2);  // prefer light
    EXPECT_TRUE(spin_until([] { return page_value("themes.length") == Json(1); }));
    portal.change(0);  // no preference: a dark GTK theme decides
    g_object_set(gtk_settings_get_default(), "gtk-theme-name", "Adwaita-dark", nullptr);
    EXPECT_TRUE(spin_until([] { return page_value("themes.length") == Json(2); }));
    EXPECT_EQ(page_value("themes"), Json::array({"light", "dark"}));
    EXPECT_EQ(call("plugin:window|theme"), Json("dark"));
    gtk_widget_destroy(GTK_WIDGET(main_window()));
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace zamrel
