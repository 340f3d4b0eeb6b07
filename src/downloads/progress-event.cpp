// Building and sending the "download-progress" payload.
#include "downloads/progress-event.h"

#include "shell/events.h"

namespace zamrel::downloads {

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
    // The sink takes a plain JSON value; the declared key order is kept by the ordered builder
    // only as far as the sink's value type allows.
    emit_to_windows("download-progress", nlohmann::json(download_progress_json(progress)));
  } catch (...) {
    // Events that cannot be delivered are ignored.
  }
}

}  // namespace zamrel::downloads
