// The hidden partial file beside a download's target and its chunk manifest's name, moving a
// finished partial file onto the target, the Content-Range reader, and the careful file-system
// calls of the download side (no symlink following, non-recursive deletes only).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "downloads/download-errors.h"
#include "runtime/unique-fd.h"

namespace zamrel {

// Longest file name most file systems take, in bytes.
inline constexpr std::size_t kFileNameLimitBytes = 255;
// What the longest sibling (the manifest's temporary file) adds to the partial file's name.
inline constexpr std::string_view kManifestTempSuffix = ".manifest.json.tmp";

// Every character that is not an ASCII letter, digit or "-" becomes one "_".
std::string sanitize_video_id(std::string_view video_id);

// The last component of a target path as text ("download" when there is none), invalid UTF-8
// replaced by U+FFFD.
std::string target_file_name(const std::filesystem::path& target);

// ".{file name}.{sanitised id}.zamrel-part" in the target's folder. When that name (with the
// manifest's temporary suffix) would pass the 255-byte limit, the file-name part is shortened on
// a UTF-8 boundary (and then the id part), so every sibling of the download stays creatable.
std::filesystem::path partial_download_path(const std::filesystem::path& target, std::string_view video_id);

// "{partial file name}.manifest.json" beside the partial file.
std::filesystem::path download_manifest_path(const std::filesystem::path& partial);
// The manifest's temporary sibling: its name with ".tmp" added.
std::filesystem::path manifest_temp_path(const std::filesystem::path& manifest);

// Renames the partial file onto the target, replacing an existing target. Texts:
// "Failed to finalize download: {}" and "Failed to replace existing download after {}: {}".
// The partial file stays where it was on every failure.
std::expected<void, std::string> promote_partial_file(const std::filesystem::path& partial,
                                                      const std::filesystem::path& target);

struct ContentRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::optional<std::uint64_t> total;  // nullopt for "*"
};

// "bytes {start}-{end}/{total or *}" with the strict grammar of the download side; anything else
// (including the 416 form "bytes */N") gives nothing.
std::optional<ContentRange> parse_content_range(std::string_view value);
// "+"? digits, within 64 bits.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);
// Header text made only of tab and visible ASCII (0x20 to 0x7E).
bool is_plain_header_text(std::string_view value);

// Refuses a target that is not absolute or has a "." or ".." component: such a path could land
// the download and its deletes somewhere other than the folder the page meant.
std::optional<std::string> target_path_problem(const std::filesystem::path& target);
// Refuses a target whose file name, or the name of a file the download keeps beside it, is longer
// than a file system takes; found before any request, not when the finished file is moved in place.
std::optional<std::string> target_name_problem(const std::filesystem::path& target,
                                               const std::filesystem::path& partial);

// What lstat sees at a path (links are not followed).
struct EntryState {
  bool exists = false;
  bool regular = false;
  bool directory = false;
  std::uint64_t size = 0;
  int error = 0;  // errno of a failed lstat other than "not there"
};
EntryState entry_state(const std::filesystem::path& path);

// Opens a partial file (or a manifest beside it) without following a symlink at its name and
// without blocking (O_NOFOLLOW | O_CLOEXEC added): a named pipe, socket, device or directory there
// is refused with an error of its own instead of holding the task in open() for ever. The
// descriptor it answers is a regular file in blocking mode.
std::expected<UniqueFd, IoError> open_partial_file(const std::filesystem::path& path, int flags, mode_t mode = 0666);

// Removes one directory entry that is not a directory (non-recursive unlink). 0 on success, else errno.
int remove_file_entry(const std::filesystem::path& path);

// Where the first range of the open file that holds no data begins (its length when there is
// none), as the file system tells it; the descriptor's offset is left where it was. Nothing when
// it cannot be asked, or on ZFS, which keeps a block of written zeros as a hole, so that there a
// hole says nothing about what was written.
std::optional<std::uint64_t> first_hole(int fd);

}  // namespace zamrel
