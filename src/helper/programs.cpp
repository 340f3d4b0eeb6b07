// The helper's program lookup. Relative "PATH" entries and bare names are not resolved against the
// working directory: a program planted in whatever folder the app was started from must never run.
#include "helper/programs.h"

#include <cstdlib>
#include <string>

#include "runtime/child-process.h"

namespace zamrel {

std::optional<std::filesystem::path> find_in_path(std::string_view name) {
  const char* path_env = std::getenv("PATH");
  if (!path_env || name.empty()) return std::nullopt;
  for (std::string_view dir : search_path_entries(path_env)) {
    if (dir.empty() || dir.front() != '/') continue;
    // Joining with an absolute candidate gives the candidate itself.
    std::filesystem::path candidate = std::filesystem::path(dir) / std::filesystem::path(name);
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_first_program(std::initializer_list<std::string_view> candidates) {
  for (std::string_view candidate : candidates) {
    if (auto found = find_in_path(candidate)) return found;
    std::filesystem::path as_given(candidate);
    if (as_given.is_absolute() && is_executable_file(as_given)) return as_given;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_python3() {
  return find_first_program(
      {"python3", "/opt/homebrew/bin/python3", "/opt/homebrew/Caskroom/miniconda/base/bin/python3"});
}

}  // namespace zamrel
