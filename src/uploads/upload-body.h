// The streamed body of one chunk PUT: the chunk read from its file straight into the HTTP client's
// buffer as it goes out, in 256 KiB slices, with an "upload-progress" event before the slice that
// reaches each whole MiB and before the last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zamrel {

inline constexpr std::uint64_t kSliceBytes = 256 * 1024;
inline constexpr std::uint64_t kProgressStepBytes = 1024 * 1024;

// Where a chunk read from its file comes from, and what is checked of the file.
struct ChunkFileSource {
  int fd = -1;               // open for reading; must outlive the stream
  std::uint64_t offset = 0;  // of the chunk in the file
  // What changed in the file since it was looked at, if anything: asked once the chunk's last byte
  // has been read and before it is handed over, and after a failed read.
  std::function<std::optional<std::string>()> changed;
  // The text of a failed read, from the reader's own.
  std::function<std::string(const std::string& error)> describe;
};

class UploadBodyStream {
 public:
  // The `length` bytes at `source.offset` of the file. Its last bytes are handed over only once the
  // file was found unchanged, so the PUT of a chunk of a file that changed while it was read never
  // completes. Without a transfer id no events are sent.
  UploadBodyStream(ChunkFileSource source, std::uint64_t length, std::optional<std::string> transfer_id);

  // The HTTP client's pull: copies up to `capacity` bytes of the body, and at most a slice's worth,
  // into `buffer`; 0 at the end, and once a read failed or the file changed (then `failure()` says
  // which). A pull may be short once, to set a copy distance that the processor's copy handles at
  // full speed for the pulls that follow into the same buffer.
  std::size_t read(char* buffer, std::size_t capacity);
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  void start_next_slice();
  // Reads `n` bytes at the position into `to`; false once the body has failed.
  bool fetch(char* to, std::size_t n);

  ChunkFileSource file_;
  std::uint64_t length_ = 0;
  std::optional<std::string> transfer_id_;
  std::optional<std::string> failure_;
  std::uint64_t position_ = 0;   // bytes handed over so far
  std::uint64_t slice_end_ = 0;  // end of the slice being handed over
  std::uint64_t last_reported_ = 0;
};

}  // namespace zamrel
