// Speech transcription: a Whisper command-line program when one is installed, else python3 with the
// embedded runner (faster_whisper, then whisper). Either way the transcript is read from JSON.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "helper/jobs.h"

namespace zamrel {

struct WordTimestamp {
  std::string word;
  double start = 0.0;
  double end = 0.0;
  float score = 0.95f;
  std::optional<std::string> roman;
};

struct TranscriptionResult {
  std::string language;
  double duration = 0.0;
  std::string text;
  std::vector<WordTimestamp> words;
};

// Keys in ascending order; "roman" only when set.
nlohmann::json transcription_json(const TranscriptionResult& result);

// Missing or mistyped members take their defaults; never fails.
TranscriptionResult parse_whisper_json(const nlohmann::json& value);

std::optional<std::filesystem::path> find_whisper_cli();

using TranscriptionReporter = std::function<void(float, std::string_view)>;

// The stop ends whichever program is running (the Whisper program or the python runner).
std::expected<TranscriptionResult, std::string> transcribe_audio(const std::string& audio_path,
                                                                 const std::optional<std::string>& language,
                                                                 const std::optional<std::string>& model,
                                                                 const TranscriptionReporter& report,
                                                                 const JobStop& stop = {});

std::expected<TranscriptionResult, std::string> run_python_whisper_fallback(const std::string& audio_path,
                                                                            const std::string& language,
                                                                            const std::string& model,
                                                                            const TranscriptionReporter& report,
                                                                            const JobStop& stop = {});

// The python source given to python3 with "-c".
std::string_view whisper_runner_script();

// The work of a "transcribe" job.
JobWork transcribe_job(std::string audio_path, std::optional<std::string> language, std::optional<std::string> model);

}  // namespace zamrel
