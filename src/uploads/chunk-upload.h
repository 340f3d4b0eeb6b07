// Sending one chunk to its presigned storage URL: the PUT with its streamed body, the in-flight
// registry that lets a pause cut it off, and the reading of the storage's answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/command.h"

namespace zamrel {

// Chunks are at most this long, whatever the file.
inline constexpr std::uint64_t kMaxChunkBytes = 512ull * 1024 * 1024;

struct ChunkTarget {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::string upload_url;
  std::optional<std::string> content_type;
  std::optional<std::string> transfer_id;
};

// True for a header value without control characters other than tab.
bool is_valid_header_value(std::string_view value);

}  // namespace zamrel
