// Starting an application bundle's executable, as the desktop does when a bundle is opened.
#include "platform/bundle-launch.h"

#include <cstdio>

#include <fmt/format.h>

#include "runtime/child-process.h"
#include "runtime/os-error.h"

namespace zamrel {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> bundle_executable(const fs::path& bundle) {
  // With an error code, a path that is missing or cannot be examined gives false here instead of
  // an exception.
  std::error_code ec;
  if (bundle.extension() != ".app" || !fs::is_directory(bundle, ec))
    return std::unexpected(fmt::format("{} is not an application bundle", bundle.string()));
  const fs::path folder = bundle / "Contents" / "MacOS";
  // The stem drops only the last extension, so "My.Tool.app" looks for "My.Tool".
  if (const fs::path named = folder / bundle.stem(); is_executable_file(named)) return named;
  std::optional<fs::path> only;
  // A folder that cannot be opened sets the error code and skips the loop, so it is reported below
  // as holding no executable.
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!is_executable_file(it->path())) continue;
    // Directory order is unspecified, so taking the first of several could start a different
    // program from one machine to the next.
    if (only) return std::unexpected(fmt::format("{} holds more than one executable", folder.string()));
    only = it->path();
  }
  if (!only) return std::unexpected(fmt::format("{} holds no executable", folder.string()));
  return *only;
}

std::expected<void, std::string> open_bundle(const fs::path& bundle,
                                             const std::vector<std::pair<std::string, std::string>>& environment) {
  auto executable = bundle_executable(bundle);
  if (!executable) return std::unexpected(executable.error());
  // Its own session: it must outlive whoever opened it, as a launched application does.
  auto started = spawn_detached_inheriting({executable->string()}, environment);
  // The path goes in front because the spawn error alone need not say which executable was tried.
  if (!started) return std::unexpected(fmt::format("{}: {}", executable->string(), started.error()));
  // Success means the process was started; how it ends later is not seen here.
  return {};
}

int run_open_tool(std::span<const std::string> args,
                  const std::vector<std::pair<std::string, std::string>>& environment) {
  // The arguments exclude the tool's own name, so exactly one, the bundle, is accepted; none or
  // two print the usage.
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: open <application bundle>\n");
    return 1;
  }
  if (auto opened = open_bundle(args.front(), environment); !opened) {
    std::fprintf(stderr, "The application %s cannot be opened: %s\n", args.front().c_str(), opened.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace zamrel
