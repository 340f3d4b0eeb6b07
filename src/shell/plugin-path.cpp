// The path plugin. resolve_directory {directory: "Download" | "Home" | "AppData" | "AppCache" |
// "AppLog", or the shell's number of a directory kind (7, Download)} answers the folder as text,
// neither created nor checked; the pure path helpers answer from the text alone and never touch the
// file system.
#include <cstdint>
#include <filesystem>

#include "bridge/command-args.h"
#include "platform/app-dirs.h"
#include "platform/user-dirs.h"
#include "shell/plugin-commands.h"

namespace zamrel {
namespace {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> base_directory(std::string_view name) {
  if (name == "Download") return downloads_directory();
  if (name == "Home") return home_directory();
  if (name == "AppData") return app_data_directory();
  if (name == "AppCache") return app_cache_directory();
  if (name == "AppLog") return app_log_directory();
  return std::unexpected(std::string("unknown path"));
}

// The shell's page script names a directory kind by its number; 7 is the Downloads folder, the one
// kind the front end asks for.
constexpr std::uint64_t kDownloadDirectoryKind = 7;

std::expected<fs::path, std::string> base_directory(std::uint64_t kind) {
  if (kind == kDownloadDirectoryKind) return downloads_directory();
  return std::unexpected(std::string("unknown path"));
}

CommandResult text_of(const std::expected<fs::path, std::string>& path) {
  if (!path) return std::unexpected(path.error());
  return Json(path->string());
}

CommandResult joined(const std::vector<std::string>& parts) {
  fs::path out;
  for (const auto& part : parts) out /= part;
  return Json(out.lexically_normal().string());
}

}  // namespace

bool path_plugin_call(std::string_view command, const Json& args, const Reply& reply) {
  ArgReader reader(command, args);
  if (command == "resolve_directory") {
    // A number is a directory kind; anything else must be a name.
    if (auto kind = reader.required<std::uint64_t>("directory")) return answer(reply, text_of(base_directory(*kind)));
    auto directory = reader.required<std::string>("directory");
    if (!directory) return answer(reply, std::unexpected(directory.error()));
    return answer(reply, text_of(base_directory(*directory)));
  }
  if (command == "join" || command == "resolve") {
    auto paths = reader.required<std::vector<std::string>>("paths");
    if (!paths) return answer(reply, std::unexpected(paths.error()));
    if (command == "resolve" && (paths->empty() || !fs::path(paths->front()).is_absolute())) {
      std::error_code error;
      auto cwd = fs::current_path(error);
      if (error) return answer(reply, std::unexpected(error.message()));
      paths->insert(paths->begin(), cwd.string());
    }
    return answer(reply, joined(*paths));
  }
  if (command != "basename" && command != "dirname" && command != "extname" && command != "is_absolute" &&
      command != "normalize")
    return false;

  auto path_text = reader.required<std::string>("path");
  if (!path_text) return answer(reply, std::unexpected(path_text.error()));
  fs::path path(*path_text);
  if (command == "is_absolute") return answer(reply, Json(path.is_absolute()));
  if (command == "normalize") return answer(reply, Json(path.lexically_normal().string()));
  if (command == "dirname") {
    if (!path.has_relative_path()) return answer(reply, std::unexpected(std::string("path has no parent")));
    return answer(reply, Json(path.parent_path().string()));
  }
  if (command == "extname") {
    auto extension = path.extension().string();
    if (extension.size() < 2) return answer(reply, std::unexpected(std::string("path has no extension")));
    return answer(reply, Json(extension.substr(1)));
  }
  auto name = path.filename().string();
  if (name.empty()) return answer(reply, std::unexpected(std::string("path has no file name")));
  return answer(reply, Json(name));
}

}  // namespace zamrel
