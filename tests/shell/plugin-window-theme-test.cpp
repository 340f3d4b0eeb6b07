// The window's theme answer on a real window under a virtual display, with a stand-in settings
// portal on the session bus: the desktop's colour scheme, and every change of it sent to the
// listening page as "theme-changed". (The loop ends once per process: a test program of its own.)
#include "platform/fake-portal.h"
#include "shell/window-fixture.h"

namespace zamrel {
namespace {

// The value of a script run in the page, as JSON.
Json page_value(const std::string& script) {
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
