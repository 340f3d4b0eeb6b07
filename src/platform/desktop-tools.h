// Stand-ins for the macOS desktop tools that the installation hand-off runs by name ("hdiutil" and
// "open"), for systems that lack them: both are this executable under those names, in a folder
// private to the user that goes first on PATH for the mount step and the hand-off script only.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zamrel {

inline constexpr std::string_view kDiskImageToolName = "hdiutil";
inline constexpr std::string_view kOpenToolName = "open";

// "<temporary folder>/zamrel-<uid>", created 0700 when missing. Refused when it is a link, not a
// folder, not this user's or open to others: everything below it is trusted to be ours.
std::expected<std::filesystem::path, std::string> stand_in_root();

// A folder of `root`, created 0700 when missing, with the same checks as the root.
std::expected<std::filesystem::path, std::string> private_folder(const std::filesystem::path& path);

struct DesktopTools {
  std::filesystem::path folder;   // holds "hdiutil" and "open"
  std::filesystem::path volumes;  // where "hdiutil attach" puts images
};

// Lays out the tools as hard links of the running executable (a copy where no link can be
// made), replacing whatever an earlier run left there, so that they are this build.
std::expected<DesktopTools, std::string> prepare_desktop_tools();

// PATH with the tools folder first, and with it taken out again (for what the tools start).
std::string path_with_tools(const std::filesystem::path& folder, std::string_view path);
std::string path_without_tools(const std::filesystem::path& folder, std::string_view path);

// When this process was started under a tool's name, runs that tool and answers its exit code;
// otherwise nothing, and the application starts as usual.
std::optional<int> run_as_desktop_tool(int argc, char** argv);

}  // namespace zamrel
