// The volume rule of the download side and its memory of the drives it has seen, kept in
// "download-volumes.json" so that a restart with a drive pulled still refuses to write its
// downloads onto the disk underneath the empty mount folder.
#include "downloads/volumes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <expected>
#include <fstream>
#include <mutex>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/app-dirs.h"
#include "runtime/ascii.h"
#include "runtime/fd-io.h"
#include "runtime/local-path.h"
#include "runtime/logging.h"
#include "runtime/os-error.h"
#include "runtime/utf8.h"

namespace zamrel {
namespace {

using Components = std::vector<std::string_view>;

// 64 paths of at most 4096 bytes each fit well within this; a bigger file is not ours.
constexpr std::uintmax_t kMemoryFileLimitBytes = 1024 * 1024;

std::string read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Decodes the \ooo escapes the kernel writes for blanks, tabs, newlines and backslashes.
std::string unescape_mount_field(std::string_view field) {
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) && octal(field[i + 3])) {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(field[i]);
  }
  return out;
}

// The components of an absolute path ("//" counts as one separator, as the system reads it);
// nothing for a relative one.
Components absolute_components(std::string_view text) {
  if (!text.starts_with('/')) return {};
  return split_words(text, "/");
}

// How many leading components name the removable root the path lies in ("mnt"; "media", user;
// "run", "media", user), or none.
std::optional<size_t> removable_root_depth(const Components& parts) {
  if (!parts.empty() && parts[0] == "mnt") return 1;
  if (parts.size() >= 2 && parts[0] == "media") return 2;
  if (parts.size() >= 3 && parts[0] == "run" && parts[1] == "media") return 3;
  return std::nullopt;
}

// Whole components, so that /mnt/ab is not inside /mnt/a.
bool holds(const Components& folder, const Components& path) {
  return folder.size() <= path.size() && std::equal(folder.begin(), folder.end(), path.begin());
}

struct Holder {
  const std::string* mount_point = nullptr;
  size_t depth = 0;  // in components
};

// The deepest of `candidates` that lies strictly below the root and is the path or one of its
// ancestors; a mount of the root itself is the system's layout, not a drive.
Holder deepest_holder(const std::vector<std::string>& candidates, const Components& path, size_t root_depth) {
  Holder best;
  for (const std::string& candidate : candidates) {
    Components parts = absolute_components(candidate);
    if (parts.size() > root_depth && parts.size() > best.depth && holds(parts, path)) best = {&candidate, parts.size()};
  }
  return best;
}

VolumeState apple_volume(std::string_view text) {
  std::string_view rest = text.substr(std::string_view("/Volumes/").size());
  std::string_view name = rest.substr(0, rest.find('/'));
  if (name.empty()) return {};
  std::string mount = fmt::format("/Volumes/{}", name);
  if (name == "Macintosh HD") return {mount, false};
  struct stat info {};
  return {mount, ::stat(mount.c_str(), &info) != 0};
}

// No entry at the path, nor at a folder on the way to it; any other failure to look says nothing.
bool folder_is_gone(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

VolumeState removable_volume(const Components& path, size_t root_depth, const std::vector<std::string>& mounted,
                             RememberedVolumes& remembered) {
  const Holder mount = deepest_holder(mounted, path, root_depth);
  const Holder known = deepest_holder(remembered.mount_points, path, root_depth);
  // The drive the transfer started on is gone when a mount of its own no longer holds the path;
  // what the folder underneath holds says nothing either way. Below "/mnt" a mount folder stays
  // when its drive is pulled, so one that is itself gone held a drive that is not coming back
  // there. Below "/media" and "/run/media" the desktop removes the folder with every unmount, as
  // the home system does below "/Volumes": there a missing folder is a pulled drive.
  const bool folder_outlives_mount = root_depth == 1;
  if (known.mount_point && known.depth > mount.depth && std::ranges::find(mounted, *known.mount_point) == mounted.end())
    return folder_outlives_mount && folder_is_gone(*known.mount_point) ? VolumeState{*known.mount_point, false, true}
                                                                       : VolumeState{*known.mount_point, true};
  if (!mount.mount_point) return {};
  std::string mount_point = *mount.mount_point;
  remember_volume(remembered, mount_point);
  return {mount_point, false};
}

std::filesystem::path memory_file(const std::filesystem::path& data_directory) {
  return data_directory / kRememberedVolumesFileName;
}

// The memory file is a convenience: a fault reading or writing it is logged once and the rule
// goes on with what the process knows.
void note_memory_file_fault(std::string_view action, std::string_view reason) {
  static std::atomic<bool> logged{false};
  if (!logged.exchange(true)) logger("app_lib")->warn("Could not {} the remembered drives: {}", action, reason);
}

RememberedVolumes parse_memory(std::string_view text) {
  RememberedVolumes remembered;
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object() || !json.contains("volumes") || !json["volumes"].is_array()) {
    note_memory_file_fault("read", "the file is not a list of drives");
    return remembered;
  }
  for (const auto& entry : json["volumes"]) {
    if (!entry.is_string()) continue;
    const std::string& mount_point = entry.get_ref<const std::string&>();
    Components parts = absolute_components(mount_point);
    auto root_depth = removable_root_depth(parts);
    if (!root_depth || parts.size() <= *root_depth) continue;
    const auto& kept = remembered.mount_points;
    if (std::ranges::find(kept, mount_point) != kept.end()) continue;
    remembered.mount_points.push_back(mount_point);
    if (remembered.mount_points.size() == kRememberedVolumeLimit) break;
  }
  return remembered;
}

RememberedVolumes load_memory() {
  auto directory = app_data_directory();
  if (!directory) return {};
  const std::filesystem::path file = memory_file(*directory);
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) {
    if (ec != std::errc::no_such_file_or_directory) note_memory_file_fault("read", ec.message());
    return {};
  }
  if (size > kMemoryFileLimitBytes) {
    note_memory_file_fault("read", "the file is too large");
    return {};
  }
  return parse_memory(read_text_file(file));
}

// Replaced through a synced temporary sibling, so a crash leaves the old list or the new one.
std::expected<void, std::string> save_memory(const RememberedVolumes& remembered) {
  auto directory = app_data_directory();
  if (!directory) return std::unexpected(directory.error());
  std::error_code ec;
  std::filesystem::create_directories(*directory, ec);
  if (ec) return std::unexpected(ec.message());
  keep_folder_private(*directory);

  const std::filesystem::path file = memory_file(*directory);
  std::filesystem::path temporary = file;
  temporary += ".tmp";
  const nlohmann::json json = {{"volumes", remembered.mount_points}};
  const std::string text = json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  if (auto written = write_private_file_synced(temporary.c_str(), text); !written) return written;
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    std::string error = os_error_text(errno);
    ::unlink(temporary.c_str());
    return std::unexpected(error);
  }
  return {};
}

struct ProcessMemory {
  std::mutex mutex;
  std::optional<RememberedVolumes> volumes;  // none until first needed, or after a reset
};

ProcessMemory& process_memory() {
  static auto* memory = new ProcessMemory();
  return *memory;
}

}  // namespace

bool remember_volume(RememberedVolumes& remembered, const std::string& mount_point) {
  auto& list = remembered.mount_points;
  if (!list.empty() && list.front() == mount_point) return false;
  if (auto it = std::ranges::find(list, mount_point); it != list.end()) list.erase(it);
  list.insert(list.begin(), mount_point);
  if (list.size() > kRememberedVolumeLimit) list.resize(kRememberedVolumeLimit);
  return true;
}

std::vector<std::string> mount_points(std::string_view mountinfo) {
  std::vector<std::string> points;
  for (std::string_view line : split_words(mountinfo, "\n")) {
    // Fields: mount id, parent id, major:minor, root, mount point, ...
    std::vector<std::string_view> fields = split_words(line, " ");
    if (fields.size() >= 5) points.push_back(unescape_mount_field(fields[4]));
  }
  return points;
}

bool is_mounted(std::string_view mount_point, std::string_view mountinfo) {
  const std::vector<std::string> points = mount_points(mountinfo);
  return std::ranges::find(points, mount_point) != points.end();
}

VolumeState volume_mount_point(const std::filesystem::path& path, std::string_view mountinfo,
                               RememberedVolumes& remembered) {
  const std::string text = utf8_lossy(path.native());
  if (text.starts_with("/Volumes/")) return apple_volume(text);
  const Components parts = absolute_components(text);
  const auto root_depth = removable_root_depth(parts);
  if (!root_depth) return {};
  std::vector<std::string> mounted;
  for (std::string& point : mount_points(mountinfo)) mounted.push_back(utf8_lossy(point));
  return removable_volume(parts, *root_depth, mounted, remembered);
}

VolumeState volume_mount_point(const std::filesystem::path& path) {
  const std::string text = utf8_lossy(path.native());
  if (text.starts_with("/Volumes/")) return apple_volume(text);
  if (!removable_root_depth(absolute_components(text))) return {};

  const std::string mountinfo = read_text_file("/proc/self/mountinfo");
  ProcessMemory& memory = process_memory();
  std::lock_guard lock(memory.mutex);
  if (!memory.volumes) memory.volumes = load_memory();
  const std::vector<std::string> before = memory.volumes->mount_points;
  VolumeState state = volume_mount_point(path, mountinfo, *memory.volumes);
  if (memory.volumes->mount_points != before) {
    if (auto saved = save_memory(*memory.volumes); !saved) note_memory_file_fault("save", saved.error());
  }
  return state;
}

std::string gone_volume_text(std::string_view mount_point) {
  return fmt::format("Download folder is gone: the drive folder '{}' no longer exists (ENOENT: entity not found)",
                     mount_point);
}

void reset_remembered_volumes() {
  ProcessMemory& memory = process_memory();
  std::lock_guard lock(memory.mutex);
  memory.volumes.reset();
}

}  // namespace zamrel
