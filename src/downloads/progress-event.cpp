// Building and sending the "download-progress" payload.
#include "downloads/progress-event.h"

#include "bridge/events.h"

namespace zamrel {

nlohmann::ordered_json download_progress_json(const DownloadProgress& progress) {
  nlohmann::ordered_json json;
  json["videoId"] = progress.video_id;
  json["progress"] = progress.progress;
  json["downloadedBytes"] = progress.downloaded_bytes;
  json["totalBytes"] = progress.total_bytes;
  if (progress.received_bytes) json["receivedBytes"] = *progress.received_bytes;
  return json;
}

void emit_download_progress(const DownloadProgress& progress) {
  try {
    emit_to_windows("download-progress", download_progress_json(progress));
  } catch (...) {
    // Events that cannot be delivered are ignored.
  }
}

}  // namespace zamrel
