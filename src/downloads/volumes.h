// The rule that tells a target on an unplugged drive from one on a plain folder: "/Volumes/<name>"
// as the product's home system names drives, and on Linux any mount below "/mnt", "/media/<user>"
// or "/run/media/<user>", together with the drives this app has seen holding a download folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zamrel {

// Where a target path's removable volume is mounted, and whether it is missing right now.
struct VolumeState {
  std::optional<std::string> mount_point;
  bool missing = false;
  // The mount folder of a drive seen before is gone itself: no drive is coming back there, and
  // nothing may be made in its place. Never together with `missing`.
  bool gone = false;
};

// Mount points below a removable root that were once found holding a checked path, most recently
// seen first. An empty mount folder looks the same whether its drive was pulled or it never was a
// drive; only this memory tells the two apart.
struct RememberedVolumes {
  std::vector<std::string> mount_points;
};

inline constexpr std::size_t kRememberedVolumeLimit = 64;
// The file in the application data folder that keeps the memory across restarts.
inline constexpr std::string_view kRememberedVolumesFileName = "download-volumes.json";

// Puts `mount_point` first, dropping the oldest beyond the limit; true when the list changed.
bool remember_volume(RememberedVolumes& remembered, const std::string& mount_point);

// "/Volumes/<name>": missing when that entry cannot be read ("Macintosh HD" never is).
// Below "/mnt", "/media/<user>" or "/run/media/<user>": the deepest mount of the mount table
// that holds the path, remembered and never missing; unless a deeper remembered volume holds the
// path and is not mounted now: missing, except below "/mnt" once its mount folder no longer exists
// (a drive pulled there leaves the folder behind), which is gone. The desktop removes the folders
// below "/media" and "/run/media" with every unmount, so there a missing folder is a pulled drive.
// Anything else is no mount point, not missing.
// The path is taken as given: not made absolute, links not resolved.
// Uses /proc/self/mountinfo and the process's memory, which is kept in the application data
// folder; neither can make the rule fail.
VolumeState volume_mount_point(const std::filesystem::path& path);
// The same against the text of a mountinfo file and the memory given (which it updates); the
// mount folders themselves are looked at on disk.
VolumeState volume_mount_point(const std::filesystem::path& path, std::string_view mountinfo,
                               RememberedVolumes& remembered);

// "Download folder is gone: the drive folder '{mount}' no longer exists (ENOENT: entity not found)":
// a missing folder, which retrying cannot bring back.
std::string gone_volume_text(std::string_view mount_point);

// Forgets the process's memory, so that the next check reads it from the file again as a fresh
// start of the app does.
void reset_remembered_volumes();

// The mount points of the entries of a mountinfo text, octal escapes (\040 for a blank) decoded.
std::vector<std::string> mount_points(std::string_view mountinfo);
// True when `mount_point` is the mount point of an entry of the mountinfo text.
bool is_mounted(std::string_view mount_point, std::string_view mountinfo);

}  // namespace zamrel
