// The chunk manifest beside a parallel download's partial file: which 32 MiB chunks are written
// and synced. A chunk's data reaches stable storage before the manifest lists it; the manifest
// itself is replaced through a temporary sibling and never synced.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zamrel {

inline constexpr std::uint64_t kChunkBytes = 33554432;  // 32 MiB

struct ParallelManifest {
  std::uint32_t version = 1;
  std::string video_id;
  std::uint64_t total_bytes = 0;
  std::uint64_t chunk_bytes = kChunkBytes;
  std::vector<std::uint64_t> completed;  // ascending, no repeats when written by us
  // The strong validator of the object the chunks were fetched from; absent in manifests written
  // before it was kept, and for a source that sends none.
  std::optional<std::string> validator;
};

// Chunk count: total ÷ chunk, rounded up (0 for a chunk size of 0).
std::uint64_t chunk_count(std::uint64_t total_bytes, std::uint64_t chunk_bytes);
// Bytes of chunk `index`: min(chunk, total − index × chunk), 0 when the chunk starts at or past the end.
std::uint64_t chunk_length(std::uint64_t index, std::uint64_t total_bytes, std::uint64_t chunk_bytes);
// The bytes a list of finished chunks vouches for; an index named twice counts once.
std::uint64_t durable_bytes(const std::vector<std::uint64_t>& completed, std::uint64_t total_bytes,
                            std::uint64_t chunk_bytes);
std::uint64_t durable_bytes(const std::set<std::uint64_t>& completed, std::uint64_t total_bytes,
                            std::uint64_t chunk_bytes);

// Compact JSON, keys in the order version, video_id, total_bytes, chunk_bytes, completed, then
// validator when there is one.
std::string serialize_parallel_manifest(const ParallelManifest& manifest);
// Strict reading: one JSON object (only whitespace after it) with all five keys, each once, of
// their types, and an optional string validator; unknown keys ignored; `completed` kept as
// written. Nothing on any other text.
std::optional<ParallelManifest> parse_parallel_manifest(std::string_view text);

// Writes `text` to `temp` and renames it over `path`, so that `path` is always a whole file. A
// failure removes the temporary file and answers the I/O text "Failed to open|write|replace {what}".
std::expected<void, std::string> replace_file_through_temp(const std::filesystem::path& path,
                                                           const std::filesystem::path& temp, std::string_view text,
                                                           std::string_view what);

// Writes the temporary sibling and renames it over `path`. A failure leaves the previous manifest
// in place (the next save writes the whole set again), no temporary file, and answers the I/O
// text with the system's reason, e.g. "Failed to write chunk manifest: No space left on device
// (os error 28) (ENOSPC: no storage space)".
std::expected<void, std::string> save_parallel_manifest(const std::filesystem::path& path,
                                                        const ParallelManifest& manifest);

// The manifest at `path` when it parses and matches version 1, the video id (byte for byte), the
// total and the chunk size; its `completed` list comes back ascending, each index once, and
// without indices at or beyond the chunk count.
std::optional<ParallelManifest> load_parallel_manifest(const std::filesystem::path& path, std::string_view video_id,
                                                       std::uint64_t total_bytes, std::uint64_t chunk_bytes);

}  // namespace zamrel
