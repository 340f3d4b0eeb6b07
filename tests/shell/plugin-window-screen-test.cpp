// The window's screen queries on a real window under a virtual display: the monitors, the one the
// window is on and the one under a point, the pointer's position, the maximize toggle; and the two
// phone-platform queries, which this desktop does not know. (The loop ends once per process: a test
// program of its own.)
#include "shell/window-fixture.h"

namespace zamrel {
namespace {

bool is_monitor(const Json& value) {
  return value.is_object() && value["size"]["width"].get<int>() > 0 && value["size"]["height"].get<int>() > 0 &&
         value["position"].contains("x") && value["workArea"]["size"].contains("width") &&
         value["scaleFactor"].get<double>() >= 1;
}

// Run inside the loop; a failed assertion leaves this function only, so the window still goes and the
// loop still ends.
void check_screen_queries() {
  auto monitors = call("plugin:window|available_monitors");
  ASSERT_TRUE(monitors.has_value()) << monitors.error();
  ASSERT_TRUE(monitors->is_array() && !monitors->empty()) << monitors->dump();
  for (const auto& monitor : *monitors) EXPECT_TRUE(is_monitor(monitor)) << monitor.dump();
  const Json first = (*monitors)[0];

  struct Case {
    std::string key;
    Json args;
    std::function<bool(const Json&)> fits;
  };
  const Case answered[] = {
      {"plugin:window|current_monitor", {}, [&](const Json& v) { return v == first; }},
      {"plugin:window|primary_monitor", {}, [&](const Json& v) { return v.is_null() || is_monitor(v); }},
      {"plugin:window|monitor_from_point", {{"x", 10}, {"y", 10}}, [&](const Json& v) { return v == first; }},
      {"plugin:window|cursor_position",
       {},
       [](const Json& v) { return v.is_object() && v["x"].is_number() && v["y"].is_number(); }},
      {"plugin:window|internal_toggle_maximize", {}, [](const Json& v) { return v.is_null(); }},
  };
  for (const Case& c : answered) {
    auto result = call(c.key, c.args);
    ASSERT_TRUE(result.has_value()) << c.key << ": " << result.error();
    EXPECT_TRUE(c.fits(Json::parse(result->dump()))) << c.key << " answered " << result->dump();
  }

  const std::pair<std::string, std::string> refused[] = {
      {"plugin:window|activity_name", "Command activity_name not found"},
      {"plugin:window|scene_identifier", "Command scene_identifier not found"},
      {"plugin:window|monitor_from_point",
       "invalid args `x` and `y` for command `monitor_from_point`: two numbers expected"},
  };
  for (const auto& [key, text] : refused) {
    auto result = call(key, key.ends_with("monitor_from_point") ? Json{{"x", 1e300}, {"y", 0}} : Json::object());
    ASSERT_FALSE(result.has_value()) << key << " answered " << result->dump();
    EXPECT_EQ(result.error(), text) << key;
  }
}

TEST_F(WindowTest, ScreenQueriesAnswerAndPhoneQueriesAreUnknown) {
  int code = run_loop_with([&] {
    check_screen_queries();
    gtk_widget_destroy(GTK_WIDGET(main_window()));
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace zamrel
