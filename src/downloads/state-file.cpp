// Replacing the state file so that a crash or a full disk at any moment leaves either the old or
// the new state readable: backup copy of the valid old file, synced temporary file, rename.
#include "downloads/state-file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <regex>

#include <fmt/format.h>

#include "runtime/fd-io.h"
#include "runtime/local-path.h"
#include "runtime/os-error.h"
#include "runtime/unique-fd.h"
#include "runtime/utf8.h"

namespace zamrel {
namespace {

constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kPrivateDirMode = 0700;

bool has_metadata(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The JSON reader's text: what went wrong, then where reading stopped.
std::string json_error_text(const nlohmann::json::parse_error& error) {
  std::string message = error.what();
  static const std::regex kParseErrorShape(
      R"(^\[json\.exception\.[a-z_]+\.\d+\] parse error at line (\d+), column (\d+): (.*)$)");
  std::smatch match;
  if (std::regex_match(message, match, kParseErrorShape))
    return fmt::format("{} at line {} column {}", match[3].str(), match[1].str(), match[2].str());
  return message;
}

// Reads a whole file as UTF-8 text; the error is the I/O layer's text.
std::expected<std::string, std::string> read_text(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(os_error_text(errno));
  std::string text;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  if (!is_valid_utf8(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return text;
}

struct Parsed {
  std::optional<nlohmann::json> value;
  std::string error;
};

Parsed parse(const std::string& text) {
  try {
    return {nlohmann::json::parse(text), {}};
  } catch (const nlohmann::json::parse_error& e) {
    return {std::nullopt, json_error_text(e)};
  }
}

// The file's value, or the read error or the JSON reader's error.
std::expected<nlohmann::json, std::string> read_and_parse(const std::filesystem::path& path) {
  auto text = read_text(path);
  if (!text) return std::unexpected(text.error());
  auto parsed = parse(*text);
  if (!parsed.value) return std::unexpected(parsed.error);
  return std::move(*parsed.value);
}

// Byte copy of the state file to the backup, replacing it; the copy is private like the original.
std::expected<void, std::string> copy_bytes(const std::filesystem::path& from, const std::filesystem::path& to) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return std::unexpected(os_error_text(errno));
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode));
  if (!out) return std::unexpected(os_error_text(errno));
  ::fchmod(out.get(), kPrivateFileMode);
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (n == 0) break;
    if (auto written = write_all(out.get(), std::string_view(buffer, static_cast<size_t>(n))); !written)
      return std::unexpected(write_error_text(written.error()));
  }
  return {};
}

std::expected<void, std::string> create_private_directories(const std::filesystem::path& dir) {
  if (has_metadata(dir)) return {};
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto parent = create_private_directories(dir.parent_path()); !parent) return parent;
  }
  if (::mkdir(dir.c_str(), kPrivateDirMode) != 0 && errno != EEXIST) return std::unexpected(os_error_text(errno));
  return {};
}

}  // namespace

StateFilePaths state_file_paths(const std::filesystem::path& data_directory) {
  auto state = data_directory / "download-state.json";
  auto with_extension = [&](const char* ext) {
    auto p = state;
    p.replace_extension(ext);
    return p;
  };
  return {state, with_extension("json.bak"), with_extension("json.tmp")};
}

std::string state_file_text(const nlohmann::json& state) {
  return state.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<nlohmann::json, std::string> read_state_file(const StateFilePaths& paths) {
  const bool has_state = has_metadata(paths.state);
  const bool has_backup = has_metadata(paths.backup);
  if (!has_state && !has_backup) return nlohmann::json::object();
  // A torn or unreadable file of either kind (not UTF-8, cut off, no permission) hides nothing:
  // the other one is tried, and both faults are reported only when neither can be read.
  std::string primary_error;
  if (has_state) {
    auto primary = read_and_parse(paths.state);
    if (primary) return std::move(*primary);
    if (!has_backup) return std::unexpected(primary.error());
    primary_error = primary.error();
  }
  auto backup = read_and_parse(paths.backup);
  if (backup) return std::move(*backup);
  if (!has_state) return std::unexpected(backup.error());
  return std::unexpected(fmt::format("Primary state invalid: {}; backup invalid: {}", primary_error, backup.error()));
}

std::expected<void, std::string> write_state_file(const StateFilePaths& paths, const nlohmann::json& state) {
  if (!paths.state.has_parent_path()) return std::unexpected(std::string("Invalid path"));
  if (auto dir = create_private_directories(paths.state.parent_path()); !dir) return dir;
  keep_folder_private(paths.state.parent_path());

  std::string text;
  try {
    text = state_file_text(state);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }

  // Keep the last valid state: a damaged file never replaces a good backup.
  if (has_metadata(paths.state)) {
    auto current = read_text(paths.state);
    if (current && parse(*current).value) {
      if (auto copied = copy_bytes(paths.state, paths.backup); !copied) return copied;
    }
  }

  if (auto written = write_private_file_synced(paths.temp.c_str(), text); !written) return written;

  if (::rename(paths.temp.c_str(), paths.state.c_str()) == 0) return {};
  std::string rename_error = os_error_text(errno);
  if (!has_metadata(paths.state)) return std::unexpected(rename_error);
  if (::unlink(paths.state.c_str()) != 0)
    return std::unexpected(fmt::format("{}; fallback remove failed: {}", rename_error, os_error_text(errno)));
  if (::rename(paths.temp.c_str(), paths.state.c_str()) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

}  // namespace zamrel
