// The shell plugin's open command: an address that matches the configured pattern is opened with
// the desktop's default handler.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace zamrel {

// The default pattern that the setting shell.open = true selects. "\w" is a Unicode word character.
inline constexpr std::string_view kShellOpenPattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

// Searches the whole address with the pattern; fails with the plugin's validation text.
std::expected<void, std::string> check_shell_open_path(std::string_view path);

}  // namespace zamrel
