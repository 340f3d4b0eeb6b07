// The user's well-known folders as the desktop names them (XDG user directories).
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace zamrel {

// XDG_DOWNLOAD_DIR of $XDG_CONFIG_HOME/user-dirs.dirs (else ~/.config/user-dirs.dirs), else
// $HOME/Downloads. Read afresh on every call; neither created nor checked. Fails with "unknown path".
std::expected<std::filesystem::path, std::string> downloads_directory();

}  // namespace zamrel
