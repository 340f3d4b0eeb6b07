// The desktop's light or dark preference, for a window whose page follows the system: the settings
// portal's colour scheme first, then GTK's prefer-dark flag, then a GTK theme named as a dark
// variant; followed while the program runs. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace zamrel {

enum class ColorScheme { Light, Dark };

// "dark" or "light", as the page names them.
std::string_view color_scheme_name(ColorScheme scheme);

// The portal's "color-scheme" of "org.freedesktop.appearance": 0 no preference, 1 prefer dark,
// 2 prefer light (any other value counts as none). A theme name ending in "-dark" or ":dark", in
// any letter case, is a dark theme.
ColorScheme choose_color_scheme(std::optional<std::uint32_t> portal, bool gtk_prefers_dark,
                                std::string_view gtk_theme_name);

// Asks the portal on the session bus once, then follows its SettingChanged signal and GTK's
// settings. Without a portal (or a bus, or a display) the other sources decide.
class ColorSchemeWatcher {
 public:
  // `on_change` gets the scheme each time it changes after the portal's first answer.
  explicit ColorSchemeWatcher(std::function<void(ColorScheme)> on_change);
  ~ColorSchemeWatcher();
  ColorSchemeWatcher(const ColorSchemeWatcher&) = delete;
  ColorSchemeWatcher& operator=(const ColorSchemeWatcher&) = delete;

  // Answers the scheme in force: at once once the portal has answered, else when it does.
  void current(std::function<void(ColorScheme)> done);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace zamrel
