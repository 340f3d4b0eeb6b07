// The parallel engine: a Range probe, then up to 8 workers that fetch 32 MiB chunks into memory,
// write each at its offset in the preallocated partial file, sync it, and only then list it in
// the chunk manifest. A later run fetches only the chunks the manifest does not list.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "downloads/download-frame.h"

namespace zamrel::downloads {

inline constexpr std::uint64_t kMostWorkers = 8;

CommandResult run_parallel_engine(const EngineInput& input);

// Worker count: 1 for 0, else min(wanted (8 when absent), chunks (at least 1), 8).
std::uint64_t worker_count(std::optional<std::uint64_t> wanted, std::uint64_t chunks);

// A chunk's bytes, held outside the allocator's heap so that they go back to the system as soon
// as the chunk is written.
class ChunkBuffer {
 public:
  ChunkBuffer() = default;
  explicit ChunkBuffer(std::size_t capacity);
  ~ChunkBuffer();
  ChunkBuffer(ChunkBuffer&& other) noexcept;
  ChunkBuffer& operator=(ChunkBuffer&& other) noexcept;
  ChunkBuffer(const ChunkBuffer&) = delete;
  ChunkBuffer& operator=(const ChunkBuffer&) = delete;

  // False when the piece does not fit.
  bool append(std::string_view piece);
  // Empties the buffer, making room for `capacity` bytes (the memory is kept for the next chunk).
  void reset(std::size_t capacity);
  std::string_view view() const { return {data_, size_}; }
  std::size_t size() const { return size_; }

 private:
  char* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

// GET bytes first-last into `buffer` with up to 3 attempts; each 206 must carry exactly that range
// of an object of `total` bytes. `on_bytes` sees every received piece's length (negative when an
// attempt's bytes are dropped).
std::expected<void, std::string> download_chunk_range(const http::Client& client, const std::string& url,
                                                      std::uint64_t first, std::uint64_t last, std::uint64_t total,
                                                      std::stop_token stop, const DownloadTuning& tuning,
                                                      const std::function<void(std::int64_t)>& on_bytes,
                                                      ChunkBuffer& buffer);

// Writes and syncs the bytes at the offset of the existing partial file.
std::expected<void, std::string> write_chunk_at_offset(const std::filesystem::path& partial, std::uint64_t offset,
                                                       std::string_view bytes);

}  // namespace zamrel::downloads
