// Slicing and progress of a chunk body. The client pulls in buffers of its own size; the slice
// boundaries, not those buffers, decide when progress is reported.
#include "uploads/upload-body.h"

#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>

#include "bridge/events.h"

namespace zamrel {

UploadBodyStream::UploadBodyStream(std::string_view chunk, std::optional<std::string> transfer_id)
    : chunk_(chunk), transfer_id_(std::move(transfer_id)) {}

void UploadBodyStream::start_next_slice() {
  const std::uint64_t length = chunk_.size();
  slice_end_ = std::min(position_ + kSliceBytes, length);
  if (slice_end_ - last_reported_ >= kProgressStepBytes || slice_end_ == length) {
    if (transfer_id_) {
      nlohmann::ordered_json payload = nlohmann::ordered_json::object();
      payload["transferId"] = *transfer_id_;
      payload["streamedBytes"] = slice_end_;
      emit_to_windows("upload-progress", payload);
    }
    last_reported_ = slice_end_;
  }
}

std::size_t UploadBodyStream::read(char* buffer, std::size_t capacity) {
  if (position_ >= chunk_.size() || capacity == 0) return 0;
  if (position_ == slice_end_) start_next_slice();
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(slice_end_ - position_, capacity));
  std::memcpy(buffer, chunk_.data() + position_, n);
  position_ += n;
  return n;
}

}  // namespace zamrel
