// The streamed body of one chunk PUT: the chunk handed to the HTTP client in 256 KiB slices,
// with an "upload-progress" event before the slice that reaches each whole MiB and before the last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zamrel {

inline constexpr std::uint64_t kSliceBytes = 256 * 1024;
inline constexpr std::uint64_t kProgressStepBytes = 1024 * 1024;

class UploadBodyStream {
 public:
  // `chunk` must outlive the stream. Without a transfer id no events are sent.
  UploadBodyStream(std::string_view chunk, std::optional<std::string> transfer_id);

  // The HTTP client's pull: copies up to `capacity` bytes of the body, and at most a slice's worth,
  // into `buffer`; 0 at the end. A pull may be short once, to set a copy distance that memcpy
  // handles at full speed for the pulls that follow into the same buffer.
  std::size_t read(char* buffer, std::size_t capacity);

 private:
  void start_next_slice();

  std::string_view chunk_;
  std::optional<std::string> transfer_id_;
  std::uint64_t position_ = 0;   // bytes handed over so far
  std::uint64_t slice_end_ = 0;  // end of the slice being handed over
  std::uint64_t last_reported_ = 0;
};

}  // namespace zamrel
