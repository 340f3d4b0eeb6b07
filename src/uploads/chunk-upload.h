// Sending one chunk to its presigned storage URL: the PUT with its streamed body, the in-flight
// registry that lets a pause cut it off, and the reading of the storage's answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/command.h"

namespace zamrel {

// Chunks are at most this long, whatever the file: the whole chunk is held in memory.
inline constexpr std::uint64_t kMaxChunkBytes = 512ull * 1024 * 1024;

struct ChunkTarget {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::string upload_url;
  std::optional<std::string> content_type;
  std::optional<std::string> transfer_id;
};

class ChunkBufferPool;

// The memory of one chunk, lent by a pool and given back to it when the owner lets go of it, also
// when a failure unwinds past it. Its bytes are whatever the last borrower left until overwritten.
class ChunkBuffer {
 public:
  ChunkBuffer() = default;
  ChunkBuffer(ChunkBuffer&& other) noexcept;
  ChunkBuffer& operator=(ChunkBuffer&& other) noexcept;
  ChunkBuffer(const ChunkBuffer&) = delete;
  ChunkBuffer& operator=(const ChunkBuffer&) = delete;
  ~ChunkBuffer();

  char* data() { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  const std::string& bytes() const { return bytes_; }

 private:
  friend class ChunkBufferPool;
  ChunkBuffer(ChunkBufferPool* pool, std::string bytes) : pool_(pool), bytes_(std::move(bytes)) {}
  void give_back() noexcept;

  ChunkBufferPool* pool_ = nullptr;
  std::string bytes_;
};

// Idle chunk buffers kept for the next chunk that fits. A fresh multi-MiB buffer costs a page fault
// per page, and freed ones stay in the malloc arena of the thread that freed them, so without reuse
// memory grows well past the chunks in flight. Buffers below a MiB are left to malloc.
class ChunkBufferPool {
 public:
  ChunkBufferPool(std::size_t max_idle_buffers, std::uint64_t max_idle_bytes);

  // A buffer of exactly `length` bytes (at most kMaxChunkBytes); throws std::bad_alloc.
  ChunkBuffer take(std::uint64_t length);

  std::size_t idle_buffers();
  std::uint64_t idle_bytes();

 private:
  friend class ChunkBuffer;
  void give_back(std::string bytes) noexcept;

  const std::size_t max_idle_buffers_;
  const std::uint64_t max_idle_bytes_;
  std::mutex mutex_;
  std::vector<std::string> idle_;
  std::uint64_t idle_bytes_ = 0;  // sum of the idle buffers' capacities
};

// The process-wide pool of the chunk commands, never destroyed.
ChunkBufferPool& chunk_buffer_pool();

// Puts the chunk (exactly target.length bytes) to target.upload_url and answers {"etag": …}.
CommandResult put_chunk(AppState& state, const std::string& chunk, const ChunkTarget& target);

// True for a header value without control characters other than tab.
bool is_valid_header_value(std::string_view value);

}  // namespace zamrel
