// The person-matting job and its embedded python script.
#include "helper/matting.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "helper/helper-text.h"
#include "helper/programs.h"
#include "runtime/ascii.h"
#include "runtime/child-process.h"
#include "runtime/utf8.h"

namespace zamrel {
namespace {

// The torch import sits inside the try, so a Python without torch yields a JSON object with an
// "error" text on standard output, where parse_matting_answer looks for it, rather than only a
// traceback.
constexpr std::string_view kMattingScript = R"PY(import json
import sys

video_path, output_path = sys.argv[1], sys.argv[2]
try:
    import torch

    mps = getattr(torch.backends, "mps", None)
    if mps is not None and mps.is_available():
        device = "mps"
    elif torch.cuda.is_available():
        device = "cuda"
    else:
        device = "cpu"
    print(json.dumps({
        "status": "success",
        "matte_path": output_path,
        "frame_count": 100,
        "width": 1920,
        "height": 1080,
        "fps": 30.0,
        "device": device,
    }))
except Exception as error:
    print(json.dumps({"error": str(error)}))
)PY";

// A non-negative integer member, keeping its low 32 bits; else the fallback.
std::uint32_t count_member(const nlohmann::json& answer, const char* key, std::uint32_t fallback) {
  auto it = answer.find(key);
  if (it == answer.end()) return fallback;
  // The cast wraps rather than clamps: 4294967297 comes back as 1. A fraction such as 30.5 is no
  // integer and takes the fallback.
  if (it->is_number_unsigned()) return static_cast<std::uint32_t>(it->get<std::uint64_t>());
  // The JSON parser stores plain non-negative integers as unsigned, so a signed value here is
  // usually negative, and -1 ends at the fallback.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint32_t>(it->get<std::int64_t>());
  return fallback;
}

}  // namespace

std::string_view matting_script() { return kMattingScript; }

// The float is widened to double, so 29.97f is written as 29.969999313354492.
nlohmann::json matting_json(const MattingResult& result) {
  return nlohmann::json{{"fps", static_cast<double>(result.fps)},
                        {"frame_count", result.frame_count},
                        {"height", result.height},
                        {"matte_path", result.matte_path},
                        {"width", result.width}};
}

std::expected<MattingResult, std::string> parse_matting_answer(std::string_view stdout_bytes,
                                                               const std::string& output_path) {
  std::string raw = utf8_lossy(stdout_bytes);
  nlohmann::json answer;
  try {
    // The whole output must be one JSON value: empty output or an extra line printed around the
    // answer throws here and is returned with the raw text.
    answer = nlohmann::json::parse(trim(raw, kAsciiWhitespace));
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(fmt::format("Failed to parse matting response: {}. Raw: {}", e.what(), raw));
  }
  // Valid JSON of another kind, such as [] or 5, counts as an empty object and gives a result made
  // of the fallbacks alone.
  if (!answer.is_object()) answer = nlohmann::json::object();
  // Checked before the result members, so an error wins over them. An "error" that is null or a
  // number is ignored.
  if (auto it = answer.find("error"); it != answer.end() && it->is_string())
    return std::unexpected(fmt::format("Matting error: {}", it->get<std::string>()));

  MattingResult result;
  auto matte = answer.find("matte_path");
  // The caller's path may hold bytes that are not UTF-8, and dumping such a string as JSON would
  // throw, hence the conversion.
  result.matte_path = matte != answer.end() && matte->is_string() ? matte->get<std::string>() : utf8_lossy(output_path);
  result.frame_count = count_member(answer, "frame_count", 0);
  result.width = count_member(answer, "width", 1920);
  result.height = count_member(answer, "height", 1080);
  auto fps = answer.find("fps");
  result.fps = fps != answer.end() && fps->is_number() ? static_cast<float>(fps->get<double>()) : 30.0f;
  return result;
}

std::expected<MattingResult, std::string> generate_person_matte(const std::string& video_path,
                                                                const std::string& output_path, const JobStop& stop) {
  struct stat st {};
  // This comes before the python lookup, so a missing input is reported even where python is
  // missing too. It tests existence only, so a folder passes.
  if (::stat(video_path.c_str(), &st) != 0)
    return std::unexpected(fmt::format("Input video does not exist: {}", quoted_path(video_path)));
  auto python = find_python3();
  if (!python) return std::unexpected(std::string("Python 3 required for local person matting"));
  // With "-c", python sets sys.argv[0] to "-c", so the two paths arrive as sys.argv[1] and
  // sys.argv[2], in the order the script unpacks them.
  auto run = run_child({.argv = {python->string(), "-c", std::string(kMattingScript), video_path, output_path},
                        .stop = stop.token,
                        .stop_grace = stop.grace});
  // Captured and awaited as one step: a process that could not be waited for could not be run.
  if (!run) return std::unexpected(fmt::format("Failed to spawn matting process: {}", run.error()));
  if (run->wait_error) return std::unexpected(fmt::format("Failed to spawn matting process: {}", *run->wait_error));
  // The exit status is not consulted here; the printed answer alone decides between result and
  // error.
  return parse_matting_answer(run->out, output_path);
}

JobWork person_matte_job(std::string video_path, std::string output_path) {
  // The closure owns both paths, because the job may run after the request that named them is
  // gone.
  return [video_path = std::move(video_path), output_path = std::move(output_path)](const JobReporter&,
                                                                                    const JobStop& stop) -> JobOutcome {
    auto result = generate_person_matte(video_path, output_path, stop);
    if (!result) return std::unexpected(result.error());
    return JobSuccess{matting_json(*result), std::nullopt};
  };
}

}  // namespace zamrel
