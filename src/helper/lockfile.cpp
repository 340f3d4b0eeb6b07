// Writing "helper.json": a private temporary sibling created 0600 without following links, synced,
// then renamed over the old file, so the token is never readable by others, not even for a moment.
#include "helper/lockfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "helper/helper-text.h"
#include "platform/app-dirs.h"
#include "runtime/fd-io.h"
#include "runtime/local-path.h"
#include "runtime/logging.h"
#include "runtime/os-error.h"
#include "runtime/unique-fd.h"

namespace zamrel {
namespace {

std::string seconds_since_epoch() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  return seconds < 0 ? "0" : std::to_string(seconds);
}

}  // namespace

std::filesystem::path get_helper_dir() {
  auto home = home_directory();
  return (home ? *home : std::filesystem::path(".")) / ".zamrel";
}

std::expected<std::string, std::string> generate_token() { return random_hex(32); }

std::string serialize_helper_info(const HelperInfo& info) {
  nlohmann::ordered_json record;
  record["pid"] = info.pid;
  record["port"] = info.port;
  record["token"] = info.token;
  record["version"] = info.version;
  record["startedAt"] = info.started_at;
  return record.dump(2);
}

std::expected<std::filesystem::path, std::string> write_lockfile(std::uint16_t port, std::string_view token,
                                                                 std::string_view version) {
  const auto dir = get_helper_dir();
  std::error_code ec;
  if (!std::filesystem::exists(dir, ec)) {
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(fmt::format("Failed to create .zamrel dir: {}", os_error_text(ec.value())));
  }
  // The folder holds a secret: only its owner may list or enter it, also when an earlier version or
  // the user made it open to others. A folder of another user is left alone.
  keep_folder_private(dir);
  const auto path = dir / "helper.json";

  HelperInfo info{static_cast<std::uint32_t>(::getpid()), port, std::string(token), std::string(version),
                  seconds_since_epoch()};
  std::string text = serialize_helper_info(info);

  auto suffix = random_hex(8);
  if (!suffix)
    return std::unexpected(fmt::format("Failed to create helper.json at {}: {}", quoted_path(path), suffix.error()));
  const auto temporary = dir / fmt::format(".helper.json.{}", *suffix);
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd)
    return std::unexpected(
        fmt::format("Failed to create helper.json at {}: {}", quoted_path(path), os_error_text(errno)));
  // The creation mode is filtered by the umask; the file must end up exactly 0600.
  (void)::fchmod(fd.get(), 0600);

  std::expected<void, std::string> written;
  if (auto all = write_all(fd.get(), text); !all) {
    // A write that takes nothing is reported as the I/O error it amounts to.
    const int code = all.error().error_number;
    written = std::unexpected(os_error_text(code != 0 ? code : EIO));
  }
  if (written && ::fsync(fd.get()) != 0) written = std::unexpected(os_error_text(errno));
  if (written && ::rename(temporary.c_str(), path.c_str()) != 0) written = std::unexpected(os_error_text(errno));
  if (!written) {
    ::unlink(temporary.c_str());
    return std::unexpected(fmt::format("Failed to write helper.json: {}", written.error()));
  }

  logger("app_lib::helper::lockfile")->info("[Helper] Lockfile written to {} (port: {})", quoted_path(path), port);
  return path;
}

}  // namespace zamrel
