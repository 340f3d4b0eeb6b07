// The saved transfer state: one opaque JSON value in "download-state.json" in the application
// data folder, replaced through a synced temporary sibling, with a copy of the last valid version
// as "download-state.json.bak" that reading falls back on.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace zamrel {

struct StateFilePaths {
  std::filesystem::path state;   // download-state.json
  std::filesystem::path backup;  // download-state.json.bak
  std::filesystem::path temp;    // download-state.json.tmp
};

StateFilePaths state_file_paths(const std::filesystem::path& data_directory);

// Reads the state; an empty object when neither the file nor its backup exists.
std::expected<nlohmann::json, std::string> read_state_file(const StateFilePaths& paths);
// Writes the state (pretty-printed, two-space indent, keys in byte order). The folder is kept 0700
// (when it is this user's) and every file is 0600: the state holds download links.
std::expected<void, std::string> write_state_file(const StateFilePaths& paths, const nlohmann::json& state);

// The text as the state file holds it.
std::string state_file_text(const nlohmann::json& state);

}  // namespace zamrel
