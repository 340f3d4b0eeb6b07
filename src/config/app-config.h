// The compiled-in configuration of the application: identity, window, plugin settings.
#pragma once

#include <array>
#include <string_view>

namespace zamrel {

inline constexpr std::string_view kProductName = "Zamrel";
// Defined in app-version.cpp, so that a build can link another version beside the same libraries.
extern const std::string_view kVersion;
// The bundle identifier; names the per-application directories.
inline constexpr std::string_view kIdentifier = "com.zamrel.downloader";

struct WindowConfig {
  std::string_view label = "main";
  std::string_view url = "index.html";
  std::string_view title = kProductName;
  int width = 1100;
  int height = 760;
  int min_width = 900;
  int min_height = 600;
  bool resizable = true;
  bool zoom_hotkeys_enabled = false;
  bool incognito = false;
  bool devtools = false;
};
inline constexpr WindowConfig kMainWindow{};

// Development server that a development build would load the front end from.
inline constexpr std::string_view kDevServerUrl = "http://localhost:5173/";
inline constexpr std::string_view kFrontEndDist = "../dist";

// Plugin settings: fs.requireLiteralLeadingDot = false, shell.open = true.
inline constexpr bool kFsRequireLiteralLeadingDot = false;
inline constexpr bool kShellOpenEnabled = true;

inline constexpr std::array<std::string_view, 5> kBundleIcons = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};

}  // namespace zamrel
