// Local file queries for the download and upload flows: size and name (with the durable bytes of
// an unfinished download), a recursive listing of regular files, size verification and deletion.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace zamrel {

// FileInfo {fileId, isFile, name, partial, size}: `fileId` is "{device}:{inode}" and `isFile` says a
// regular file, both of the file that `size` describes; fails with "Cannot read file: <path>".
std::expected<nlohmann::json, std::string> file_info(const std::string& path,
                                                     const std::optional<std::string>& video_id);

// How far a listing may go. A folder upload of a whole disk would otherwise walk every mounted file
// system and answer hundreds of megabytes; a real folder upload stays far below both.
inline constexpr std::uint64_t kListingMaxEntries = 100'000;
inline constexpr std::uint64_t kListingMaxDepth = 64;
struct ListingLimits {
  std::uint64_t max_entries = kListingMaxEntries;  // directory entries looked at, of every kind
  std::uint64_t max_depth = kListingMaxDepth;      // folder levels below the listed one
};

// DirFileEntry list in walk order. Links, FIFOs, sockets and devices are not listed and links are
// not followed (the folder itself is, when it is a link); folders on another file system than the
// listed one (mount points) are not entered. Unreadable entries are skipped; the only failure is a
// tree beyond `limits`. Each entry carries the file's `fileId` as `file_info` gives it.
std::expected<nlohmann::json, std::string> list_files_recursive(const std::string& path, ListingLimits limits = {});

// VerifyResult. `probe_size` answers the size the storage reports for a stream URL: nullopt when
// it cannot tell (a refused HEAD), or an error text when the request could not be made.
using SizeProbe = std::function<std::expected<std::optional<std::uint64_t>, std::string>(const std::string& url)>;
std::expected<nlohmann::json, std::string> verify_file(const std::string& local_path,
                                                       const std::optional<std::string>& stream_url,
                                                       std::optional<std::uint64_t> expected_size,
                                                       const SizeProbe& probe_size);

// The storage's size of a stream URL by one HEAD request on a client of its own (15 s in all).
std::expected<std::optional<std::uint64_t>, std::string> head_content_length(const std::string& url);

// Removes the download's file (unless `keep_target`), its partial file and its manifest; true when
// any was removed.
std::expected<bool, std::string> delete_download_files(const std::string& path,
                                                       const std::optional<std::string>& video_id,
                                                       bool keep_target = false);

}  // namespace zamrel
