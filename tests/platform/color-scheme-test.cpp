// The desktop's colour scheme from each of its sources, in order: a stand-in settings portal on the
// private session bus, GTK's prefer-dark flag and the GTK theme's name (set here as a settings
// daemon would), and the changes of each while a watcher runs.
#include "platform/color-scheme.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <vector>

#include "platform/fake-portal.h"

namespace zamrel {
namespace {

// A table checks the bare choice between the sources, then the Watching fixture runs a
// ColorSchemeWatcher against GTK's settings object and, in two tests, a portal process on the bus.
// Those two build the FakePortal before the watcher. Reported changes collect in changes_, while
// current() asks for the scheme in force. Changes of GTK's settings are expected as soon as they
// are set, but the portal's arrive as D-Bus signals and need the main loop to run first.
constexpr std::uint32_t kNoPreference = 0;
constexpr std::uint32_t kPrefersDark = 1;
constexpr std::uint32_t kPrefersLight = 2;
constexpr ColorScheme kDark = ColorScheme::Dark;
constexpr ColorScheme kLight = ColorScheme::Light;

TEST(ChooseColorScheme, PortalThenPreferDarkThenTheThemesName) {
  struct Case {
    std::optional<std::uint32_t> portal;
    bool prefers_dark;
    const char* theme;
    ColorScheme expected;
  };
  // A portal value of 1 or 2 settles the matter, so {2, true, "Adwaita-dark"} is light. With 0 or
  // no portal the flag counts, then the name, which is dark by its ending in any case: "YARU-DARK"
  // is, "Darkly" and "dark-Adwaita" are not. The unknown 7 falls through like 0.
  const Case cases[] = {
      {kPrefersDark, false, "Adwaita", kDark},
      {kPrefersLight, true, "Adwaita-dark", kLight},
      {kNoPreference, true, "Adwaita", kDark},
      {std::nullopt, true, "Adwaita", kDark},
      {kNoPreference, false, "Adwaita-dark", kDark},
      {std::nullopt, false, "Arc-Dark", kDark},
      {std::nullopt, false, "YARU-DARK", kDark},
      {std::nullopt, false, "Adwaita:dark", kDark},
      {std::nullopt, false, "Adwaita", kLight},
      {std::nullopt, false, "Darkly", kLight},
      {std::nullopt, false, "dark-Adwaita", kLight},
      {std::nullopt, false, "", kLight},
      {7u, false, "Adwaita", kLight},
      {7u, false, "Adwaita-dark", kDark},
  };
  for (const Case& c : cases)
    EXPECT_EQ(choose_color_scheme(c.portal, c.prefers_dark, c.theme), c.expected)
        << (c.portal ? std::to_string(*c.portal) : "no portal") << " " << c.prefers_dark << " " << c.theme;
  EXPECT_EQ(color_scheme_name(kDark), "dark");
  EXPECT_EQ(color_scheme_name(kLight), "light");
}

class Watching : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so set_gtk does not run without a settings object.
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display (run under tests/platform/session.sh --display)";
    // A GTK_THEME inherited from the caller's session would outrank the theme name set below.
    unsetenv("GTK_THEME");
    // The settings object is shared by the tests of this process, so what an earlier one set is
    // put back here.
    set_gtk(false, "Adwaita");
  }
  void TearDown() override { unsetenv("GTK_THEME"); }

  static void set_gtk(bool prefers_dark, const char* theme) {
    // g_object_set holds back the notify signals until both properties are set. A watcher
    // therefore does not see the flag already off beside the old theme's name, which would count
    // as a moment of light.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", prefers_dark ? TRUE : FALSE,
                 "gtk-theme-name", theme, nullptr);
  }

  static std::optional<ColorScheme> current(ColorSchemeWatcher& watcher) {
    std::optional<ColorScheme> answer;
    // The answer may come within this call or later from the main loop; spin_until tests before it
    // first iterates, so both work.
    watcher.current([&](ColorScheme scheme) { answer = scheme; });
    if (!spin_until([&] { return answer.has_value(); })) ADD_FAILURE() << "no answer";
    return answer;
  }

  std::vector<ColorScheme> changes_;
};

TEST_F(Watching, WithoutAPortalGtksSettingsDecideAndTheirChangesAreFollowed) {
  ColorSchemeWatcher watcher([&](ColorScheme scheme) { changes_.push_back(scheme); });
  EXPECT_EQ(current(watcher), kLight);

  set_gtk(true, "Adwaita");
  // No main loop runs between the setting and this check, so the watcher has to report from within
  // the property's notification. The light scheme it started with is not reported.
  EXPECT_EQ(changes_, (std::vector{kDark}));
  set_gtk(false, "Yaru-dark");  // still dark: nothing to tell
  EXPECT_EQ(changes_, (std::vector{kDark}));
  set_gtk(false, "Adwaita");
  set_gtk(false, "Arc-Dark");
  EXPECT_EQ(changes_, (std::vector{kDark, kLight, kDark}));
  EXPECT_EQ(current(watcher), kDark);

  // GTK_THEME replaces the settings' theme.
  set_gtk(false, "Adwaita");
  // Setting an environment variable notifies nobody, so the scheme is asked for instead of waited
  // for.
  setenv("GTK_THEME", "Adwaita:dark", 1);
  EXPECT_EQ(current(watcher), kDark);
}

TEST_F(Watching, ThePortalWinsAndItsChangesAreFollowed) {
  // The constructor waits for the bus name to be owned, so the watcher starts with a portal
  // present.
  FakePortal portal(kPrefersDark);
  ColorSchemeWatcher watcher([&](ColorScheme scheme) { changes_.push_back(scheme); });
  EXPECT_EQ(current(watcher), kDark);

  portal.change(kPrefersLight);
  ASSERT_TRUE(spin_until([&] { return changes_.size() == 1; }));
  EXPECT_EQ(changes_, (std::vector{kLight}));
  set_gtk(true, "Adwaita-dark");  // the portal's preference stands
  EXPECT_EQ(current(watcher), kLight);

  // Other settings leave the scheme as it is.
  portal.emit("org.freedesktop.appearance", "contrast", kPrefersDark);
  portal.emit("org.gnome.desktop.interface", "color-scheme", kPrefersDark);
  // One signal from change() and two from emit() make three, as the count runs over the portal's
  // whole life. The wait also drains the main loop, so a wrong report would be in changes_ by now.
  portal.wait_heard(3);
  EXPECT_EQ(changes_, (std::vector{kLight}));
  EXPECT_EQ(current(watcher), kLight);

  // With no preference, GTK's settings decide again.
  portal.change(kNoPreference);
  // GTK was left preferring dark, so the scheme turns dark here without any new change of its
  // settings.
  ASSERT_TRUE(spin_until([&] { return changes_.size() == 2; }));
  EXPECT_EQ(changes_, (std::vector{kLight, kDark}));
  set_gtk(false, "Adwaita");
  EXPECT_EQ(changes_, (std::vector{kLight, kDark, kLight}));
}

TEST_F(Watching, AnOlderPortalAnswersThroughRead) {
  FakePortal portal(kPrefersDark, FakePortal::Methods::ReadOnly);
  ColorSchemeWatcher watcher([&](ColorScheme scheme) { changes_.push_back(scheme); });
  EXPECT_EQ(current(watcher), kDark);
  // GTK alone would have said light, yet the portal's first answer is no change to report.
  EXPECT_TRUE(changes_.empty());
}

}  // namespace
}  // namespace zamrel
