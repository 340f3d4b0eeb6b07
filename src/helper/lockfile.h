// The helper's lockfile "helper.json" in ".zamrel" of the home folder: how an outside client learns the
// port and the access token of this process's helper.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zamrel {

struct HelperInfo {
  std::uint32_t pid = 0;
  std::uint16_t port = 0;
  std::string token;
  std::string version;
  std::string started_at;  // whole seconds since the epoch, as decimal text
};

// ".zamrel" in the home folder; ".zamrel" in the current folder when no home folder is known.
std::filesystem::path get_helper_dir();

// A new access token: 64 lower-case hex digits from 32 secure random bytes.
std::expected<std::string, std::string> generate_token();

// The record as the lockfile holds it: keys in declared order, indented by two spaces, no final newline.
std::string serialize_helper_info(const HelperInfo& info);

// Writes the lockfile for this process and returns its path. The file is 0600 from its creation and
// replaces the old one in a single rename, so a reader sees either the old or the new record.
std::expected<std::filesystem::path, std::string> write_lockfile(std::uint16_t port, std::string_view token,
                                                                 std::string_view version);

}  // namespace zamrel
