// The per-application directories, named by the bundle identifier. On Linux they follow the XDG
// base directories in place of the macOS Library folders; each is resolved afresh on every use
// and is neither created nor checked.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace zamrel {

// $HOME, else the password database. Fails with "unknown path".
std::expected<std::filesystem::path, std::string> home_directory();
// $XDG_DATA_HOME (else ~/.local/share) / identifier
std::expected<std::filesystem::path, std::string> app_data_directory();
// $XDG_CACHE_HOME (else ~/.cache) / identifier
std::expected<std::filesystem::path, std::string> app_cache_directory();
// $XDG_STATE_HOME (else ~/.local/state) / identifier / "logs"
std::expected<std::filesystem::path, std::string> app_log_directory();

}  // namespace zamrel
