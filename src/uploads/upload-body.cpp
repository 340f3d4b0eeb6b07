// Slicing and progress of a chunk body. The client pulls in buffers of its own size; the slice
// boundaries, not those buffers, decide when progress is reported.
#include "uploads/upload-body.h"

#include <algorithm>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "bridge/events.h"
#include "uploads/upload-files.h"

namespace zamrel {
namespace {

// The processor compares the addresses of a copy's loads and stores modulo 4 KiB.
constexpr std::uintptr_t kCopyAliasBytes = 4096;
constexpr std::uintptr_t kSlowCopyDistanceBytes = 64;

// How many bytes to hand over first so that the copy into `to` runs at full speed: the kernel's copy
// out of the page cache moves large blocks with the processor's string-move instruction, which on
// some processors takes several times the CPU when the destination lies up to a few dozen bytes
// past the source modulo 4 KiB. The page cache holds the file in whole pages, so the source's place
// modulo 4 KiB is its offset `from` in the file; the client's buffer lies wherever its allocator
// put it. A short first piece moves the rest of the body to a distance of a whole 4 KiB. Zero when
// the distance is already a good one.
std::size_t piece_to_realign(const char* to, std::uint64_t from) {
  const std::uintptr_t distance = (reinterpret_cast<std::uintptr_t>(to) - from) % kCopyAliasBytes;
  return distance < kSlowCopyDistanceBytes ? static_cast<std::size_t>(distance) : 0;
}

}  // namespace

UploadBodyStream::UploadBodyStream(ChunkFileSource source, std::uint64_t length, std::optional<std::string> transfer_id)
    : file_(std::move(source)), length_(length), transfer_id_(std::move(transfer_id)) {}

bool UploadBodyStream::fetch(char* to, std::size_t n) {
  if (auto read = read_exact(file_.fd, to, n, file_.offset + position_); !read) {
    // A read cut short by the file shrinking under it is reported as the change it is.
    failure_ = file_.changed().value_or(file_.describe(read.error()));
    return false;
  }
  if (position_ + n == length_) failure_ = file_.changed();
  return !failure_;
}

void UploadBodyStream::start_next_slice() {
  const std::uint64_t length = length_;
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
  if (failure_) return 0;
  // At most a slice's worth per pull. A pull may end one slice and begin the next, the next slice's
  // report going out before any of its bytes, so that the client's buffer is filled whole and the
  // body keeps the copy distance that its first pieces set.
  auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>({capacity, kSliceBytes, length_ - position_}));
  if (const std::size_t piece = piece_to_realign(buffer, file_.offset + position_); piece > 0)
    wanted = std::min(wanted, piece);
  std::size_t handed = 0;
  while (handed < wanted) {
    if (position_ == slice_end_) start_next_slice();
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(slice_end_ - position_, wanted - handed));
    if (!fetch(buffer + handed, n)) return 0;
    position_ += n;
    handed += n;
  }
  return handed;
}

}  // namespace zamrel
