// The parallel engine: a Range probe, then up to 8 workers that fetch 32 MiB chunks, write each
// piece at its place in the preallocated partial file as it arrives, sync the chunk, and only then
// list it in the chunk manifest. A later run fetches only the chunks the manifest does not list.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "downloads/download-frame.h"
#include "runtime/unique-fd.h"

namespace zamrel {

inline constexpr std::uint64_t kMostWorkers = 8;

CommandResult run_parallel_engine(const EngineInput& input);

// Worker count: 1 for 0, else min(wanted (8 when absent), chunks (at least 1), 8).
std::uint64_t worker_count(std::optional<std::uint64_t> wanted, std::uint64_t chunks);

// The partial file opened for one chunk: pieces are written at their place as they arrive, and the
// file is synced before the chunk may be listed in the manifest. Texts are the I/O form of
// "Failed to open partial download", "Failed to write download chunk", "Failed to sync download chunk".
class ChunkFile {
 public:
  static std::expected<ChunkFile, std::string> open(const std::filesystem::path& partial);
  std::expected<void, std::string> write_at(std::uint64_t offset, std::string_view bytes) const;
  std::expected<void, std::string> sync() const;

 private:
  explicit ChunkFile(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// Why a chunk was not fetched: the last attempt's error, a write failure, or an answer of another
// version of the object (the SOURCE_CHANGED text); the last two are never retried.
struct ChunkFailure {
  std::string text;
  bool write_failure = false;
  bool source_changed = false;
};

// GET bytes first-last with up to 3 attempts, each piece written at its offset in `file` as it
// arrives; each 206 must carry exactly that range of an object of `total` bytes, and the strong
// validator `validator` (none when the object has none). `on_bytes` sees every received piece's
// length (negative when an attempt's bytes are dropped).
std::expected<void, ChunkFailure> download_chunk_range(const Client& client, const std::string& url,
                                                       std::uint64_t first, std::uint64_t last, std::uint64_t total,
                                                       const std::optional<std::string>& validator,
                                                       std::stop_token stop, const DownloadTuning& tuning,
                                                       const std::function<void(std::int64_t)>& on_bytes,
                                                       const ChunkFile& file);

}  // namespace zamrel
