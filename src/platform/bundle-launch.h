// The stand-in for opening an application bundle: its executable in Contents/MacOS is started in
// a session of its own with this process's standard streams, and is not waited for.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zamrel {

// "<bundle>/Contents/MacOS/<bundle name without .app>" when that is executable, else the only
// executable file of that folder.
std::expected<std::filesystem::path, std::string> bundle_executable(const std::filesystem::path& bundle);

// Starts the bundle's executable without arguments, with `environment` added to this process's.
std::expected<void, std::string> open_bundle(const std::filesystem::path& bundle,
                                             const std::vector<std::pair<std::string, std::string>>& environment);

// The command line "<bundle>": 0 once it started, else 1 with the reason on standard error.
int run_open_tool(std::span<const std::string> args,
                  const std::vector<std::pair<std::string, std::string>>& environment);

}  // namespace zamrel
