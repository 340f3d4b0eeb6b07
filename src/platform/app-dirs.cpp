/*
 * Builds each directory in two steps: an absolute base comes from the XDG variable or, failing
 * that, from a fallback under the home directory, and the application's identifier is appended to
 * it. The home directory is looked up only when the variable gives no base, so its failure is the
 * one error here, and it reaches the caller unchanged.
 */
#include "platform/app-dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "config/app-config.h"

namespace zamrel {
namespace {

std::expected<std::filesystem::path, std::string> xdg_base(const char* variable, const char* fallback) {
  // A relative or empty value counts as unset: XDG_CACHE_HOME=cache still yields ~/.cache.
  if (const char* value = std::getenv(variable); value && value[0] == '/') return std::filesystem::path(value);
  auto home = home_directory();
  if (!home) return home;
  return *home / fallback;
}

}  // namespace

std::expected<std::filesystem::path, std::string> home_directory() {
  if (const char* home = std::getenv("HOME"); home && home[0] != '\0') return std::filesystem::path(home);
  // The entry lives in storage that a later getpwuid call may overwrite, so the directory is
  // copied into a path at once.
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] != '\0')
    return std::filesystem::path(pw->pw_dir);
  return std::unexpected(std::string("unknown path"));
}

std::expected<std::filesystem::path, std::string> app_data_directory() {
  auto base = xdg_base("XDG_DATA_HOME", ".local/share");
  if (!base) return base;
  return *base / kIdentifier;
}

std::expected<std::filesystem::path, std::string> app_cache_directory() {
  auto base = xdg_base("XDG_CACHE_HOME", ".cache");
  if (!base) return base;
  return *base / kIdentifier;
}

std::expected<std::filesystem::path, std::string> app_log_directory() {
  auto base = xdg_base("XDG_STATE_HOME", ".local/state");
  if (!base) return base;
  return *base / kIdentifier / "logs";
}

}  // namespace zamrel
