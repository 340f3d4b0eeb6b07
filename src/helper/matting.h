// Person matting: python3 runs the embedded matting script, which checks for torch, picks a device and
// reports a fixed result; the helper records what it reports.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "helper/jobs.h"

namespace zamrel {

struct MattingResult {
  std::string matte_path;
  std::uint32_t frame_count = 0;
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
  float fps = 30.0f;
};

// Keys in ascending order: "fps", "frame_count", "height", "matte_path", "width".
nlohmann::json matting_json(const MattingResult& result);

// Reads the script's answer; `output_path` stands in for a missing "matte_path".
std::expected<MattingResult, std::string> parse_matting_answer(std::string_view stdout_bytes,
                                                               const std::string& output_path);

// The stop ends the python process.
std::expected<MattingResult, std::string> generate_person_matte(const std::string& video_path,
                                                                const std::string& output_path,
                                                                const JobStop& stop = {});

std::string_view matting_script();

// The work of a "person-matte" job.
JobWork person_matte_job(std::string video_path, std::string output_path);

}  // namespace zamrel
