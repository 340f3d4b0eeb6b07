// The "download-progress" event: {videoId, progress, downloadedBytes, totalBytes} in that order,
// plus receivedBytes (durable and in-flight bytes) from the parallel engine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zamrel {

struct DownloadProgress {
  std::string video_id;
  double progress = 0;
  std::uint64_t downloaded_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::optional<std::uint64_t> received_bytes;
};

nlohmann::ordered_json download_progress_json(const DownloadProgress& progress);
// Sends the event to every window; a failed delivery is ignored.
void emit_download_progress(const DownloadProgress& progress);

}  // namespace zamrel
