// The parallel engine: a Range probe, then up to 8 workers that fetch 32 MiB chunks, collect what
// arrives in a buffer of their own and write it at its place in the preallocated partial file one
// buffer at a time, sync the chunk, and only then list it in the chunk manifest. A later run
// fetches only the chunks the manifest does not list.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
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

// Bytes a worker collects before it writes them: one positioned write per buffer instead of one
// per piece the HTTP client hands over (16 KiB at most).
inline constexpr std::size_t kWorkerBufferBytes = std::size_t{1} << 20;

// The partial file opened for one chunk, with the fetching worker's own buffer: the pieces that
// arrive collect in the buffer and go to their place in one positioned write whenever it is full
// and once more at the chunk's end (`flush`). Bytes still in the buffer are not in the file. Each
// write also starts the written bytes on their way to the disk, so that the chunk's sync finds
// little left to do. The workers of one download write one at a time, under their shared
// `write_mutex`: the kernel lets only one write into a file go on at a time anyway, and on Linux
// the writers it holds back spin on the processor while they wait, where the mutex lets them
// sleep. The file is synced (without the mutex) before the chunk may be listed in the manifest.
// Texts are the I/O form of "Failed to open partial download", "Failed to write download chunk",
// "Failed to sync download chunk".
class ChunkFile {
 public:
  // Opens the partial file; `buffer` is the worker's and is emptied.
  static std::expected<ChunkFile, std::string> open(const std::filesystem::path& partial, std::string& buffer,
                                                    std::mutex& write_mutex);
  // Starts (again) at `offset`: whatever the buffer holds is dropped unwritten.
  void restart(std::uint64_t offset);
  // Adds the piece that follows the bytes added since `restart`; writes the buffer out when the
  // piece does not fit.
  std::expected<void, std::string> append(std::string_view piece);
  // Writes out what the buffer holds.
  std::expected<void, std::string> flush();
  std::expected<void, std::string> sync() const;
  // The partial file's length as it stands now (another program may have cut it); the I/O text of
  // "Failed to read file metadata" when it cannot be read.
  std::expected<std::uint64_t, std::string> length() const;

 private:
  ChunkFile(UniqueFd fd, std::string& buffer, std::mutex& write_mutex)
      : fd_(std::move(fd)), buffer_(&buffer), write_mutex_(&write_mutex) {}
  std::expected<void, std::string> write_at(std::uint64_t offset, std::string_view bytes) const;

  UniqueFd fd_;
  std::string* buffer_;
  std::mutex* write_mutex_;
  // Where the buffer's first byte belongs in the file.
  std::uint64_t offset_ = 0;
};

// Why a chunk was not fetched: the last attempt's error, a write failure, or an answer of another
// version of the object (the SOURCE_CHANGED text); the last two are never retried.
struct ChunkFailure {
  std::string text;
  bool write_failure = false;
  bool source_changed = false;
};

// GET bytes first-last with up to 3 attempts into `file`, each attempt from `first` again with an
// empty buffer; on success every byte is written (not yet synced). Each 206 must carry exactly
// that range of an object of `total` bytes, and the strong validator `validator` (none when the
// object has none). `on_bytes` sees every received piece's length as it arrives, buffered or not
// (negative when an attempt's bytes are dropped).
std::expected<void, ChunkFailure> download_chunk_range(const Client& client, const std::string& url,
                                                       std::uint64_t first, std::uint64_t last, std::uint64_t total,
                                                       const std::optional<std::string>& validator,
                                                       std::stop_token stop, const DownloadTuning& tuning,
                                                       const std::function<void(std::int64_t)>& on_bytes,
                                                       ChunkFile& file);

}  // namespace zamrel
