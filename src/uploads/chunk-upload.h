// Sending one chunk to its presigned storage URL: the PUT with its streamed body, the in-flight
// registry that lets a pause cut it off, and the reading of the storage's answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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

// Chunk memory starts on a page boundary. The chunk's bytes begin as far into it as the chunk's file
// offset lies past a page boundary, so that the kernel copies each page-cache page to the same place
// in a page of the buffer: a copy whose destination is a few bytes past its source (modulo a page)
// takes several times the CPU on some processors.
inline constexpr std::size_t kChunkPageBytes = 4096;

// A block of page-aligned memory, freed with the alignment it was taken with.
struct PageBlockDeleter {
  void operator()(char* bytes) const noexcept;
};
struct PageBlock {
  std::unique_ptr<char, PageBlockDeleter> bytes;
  std::size_t capacity = 0;
};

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

  char* data() { return data_; }
  std::size_t size() const { return size_; }
  std::string_view bytes() const { return {data_, size_}; }

 private:
  friend class ChunkBufferPool;
  ChunkBuffer(ChunkBufferPool* pool, PageBlock block, std::size_t phase, std::size_t size);
  void give_back() noexcept;

  ChunkBufferPool* pool_ = nullptr;
  PageBlock block_;
  char* data_ = nullptr;  // inside block_, or null for an empty chunk
  std::size_t size_ = 0;
};

// Idle chunk buffers kept for the next chunk that fits. A fresh multi-MiB buffer costs a page fault
// per page, and freed ones stay in the malloc arena of the thread that freed them, so without reuse
// memory grows well past the chunks in flight. Buffers below a MiB are left to the allocator.
class ChunkBufferPool {
 public:
  ChunkBufferPool(std::size_t max_idle_buffers, std::uint64_t max_idle_bytes);

  // A buffer of exactly `length` bytes (at most kMaxChunkBytes) that starts `phase` bytes (below
  // kChunkPageBytes) past a page boundary; throws std::bad_alloc.
  ChunkBuffer take(std::uint64_t length, std::size_t phase = 0);

  std::size_t idle_buffers();
  std::uint64_t idle_bytes();

 private:
  friend class ChunkBuffer;
  void give_back(PageBlock block) noexcept;

  const std::size_t max_idle_buffers_;
  const std::uint64_t max_idle_bytes_;
  std::mutex mutex_;
  std::vector<PageBlock> idle_;
  std::uint64_t idle_bytes_ = 0;  // sum of the idle blocks' capacities
};

// The process-wide pool of the chunk commands, never destroyed.
ChunkBufferPool& chunk_buffer_pool();

// Puts the chunk (exactly target.length bytes) to target.upload_url and answers {"etag": …}.
CommandResult put_chunk(AppState& state, std::string_view chunk, const ChunkTarget& target);

// True for a header value without control characters other than tab.
bool is_valid_header_value(std::string_view value);

}  // namespace zamrel
