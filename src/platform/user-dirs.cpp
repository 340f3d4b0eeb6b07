// Reads the user-dirs file in the form the desktop writes it: lines of VAR="$HOME/sub" or VAR="/abs".
#include "platform/user-dirs.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string_view>

#include "platform/app-dirs.h"

namespace zamrel {
namespace {

// Finds the downloads folder from the user's configuration, falling back to "Downloads" under
// home. downloads_directory passes a home_directory error on unchanged, then asks configured,
// which scans line by line. An unreadable file simply yields no match, and a later valid line
// overrides an earlier one.
std::optional<std::filesystem::path> configured(std::string_view variable, const std::filesystem::path& home) {
  std::filesystem::path file;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
    file = std::filesystem::path(config) / "user-dirs.dirs";
  else file = home / ".config" / "user-dirs.dirs";
  std::ifstream in(file);
  std::optional<std::filesystem::path> found;
  for (std::string line; std::getline(in, line);) {
    std::string_view text(line);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    // The name must be followed directly by =", so a longer variable sharing the prefix is
    // skipped.
    if (!text.starts_with(variable) || text.substr(variable.size()).rfind("=\"", 0) != 0) continue;
    text.remove_prefix(variable.size() + 2);
    auto close = text.find('"');
    if (close == std::string_view::npos) continue;
    std::string_view value = text.substr(0, close);
    if (value == "$HOME" || value == "$HOME/") {
      found = home;  // the desktop's way of saying "no folder of its own"
    } else if (value.starts_with("$HOME/")) {
      // Drops the six characters of "$HOME/": "$HOME/Files" gives home / "Files". With its slash
      // kept, "/Files" would replace home instead of extending it.
      found = home / std::string(value.substr(6));
    } else if (value.starts_with("/")) {
      found = std::filesystem::path(std::string(value));
    }
  }
  return found;
}

}  // namespace

std::expected<std::filesystem::path, std::string> downloads_directory() {
  auto home = home_directory();
  if (!home) return home;
  if (auto dir = configured("XDG_DOWNLOAD_DIR", *home)) return *dir;
  return *home / "Downloads";
}

}  // namespace zamrel
