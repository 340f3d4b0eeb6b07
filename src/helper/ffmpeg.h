// ffmpeg discovery, the hardware-encoder probe and the transcoding job (H.264 video, AAC audio).
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "helper/jobs.h"

namespace zamrel {

struct FFmpegCapabilities {
  std::vector<std::string> hw_encoders;  // "videotoolbox", "nvenc", "amf", "qsv", in that order
  std::optional<std::string> ffmpeg_path;
  bool available = false;
};

// A hung "-encoders" run must not hold a health reply or a job for ever.
inline constexpr std::chrono::milliseconds kEncoderProbeTimeout{10000};

std::optional<std::filesystem::path> find_ffmpeg();
// Runs "ffmpeg -encoders" now.
FFmpegCapabilities detect_capabilities(std::chrono::milliseconds probe_timeout = kEncoderProbeTimeout);
// The capabilities of the last probe while the ffmpeg found is the same file, unchanged, and that probe
// ran; otherwise a new probe. Concurrent callers wait for one probe instead of each running their own.
// A stop ends the probe, which is then not kept.
FFmpegCapabilities cached_capabilities(std::chrono::milliseconds probe_timeout = kEncoderProbeTimeout,
                                       std::stop_token stop = {});

// The ffmpeg arguments (without the program) for the encoder the capabilities choose.
std::vector<std::string> transcode_arguments(const std::vector<std::string>& hw_encoders, const std::string& input,
                                             const std::string& output);

// Runs ffmpeg once more with libx264 when the chosen hardware encoder fails: builds of ffmpeg list
// hardware encoders whose hardware is absent. When that fails too, the text names both encoders.
// `on_progress` gets 50 per standard-error line, 100 at the end. The stop ends the running ffmpeg.
std::expected<void, std::string> transcode_video(const std::string& input, const std::string& output,
                                                 const std::function<void(float)>& on_progress,
                                                 const JobStop& stop = {});

// The work of a "transcode" job: result {"outputPath": output}.
JobWork transcode_job(std::string input, std::string output);

}  // namespace zamrel
