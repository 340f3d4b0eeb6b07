// The transcription job. The Whisper program writes its transcript into a private temporary folder of
// the job, never beside the user's audio, so the helper neither litters the user's folder nor reads a
// stale or planted file of the same name from there.
#include "helper/whisper.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "helper/helper-text.h"
#include "helper/programs.h"
#include "runtime/ascii.h"
#include "runtime/child-process.h"
#include "runtime/os-error.h"
#include "runtime/utf8.h"

namespace zamrel {
namespace {

// Expects three arguments: audio path, language and model, where the language "auto" becomes None
// so that the engine detects it. Both functions return the same four top-level keys, which are the
// ones parse_whisper_json looks for, so a renamed key here would silently turn into a default
// there. Any exception from the first engine, a missing module included, leads to the second; if
// that one raises too, python exits non-zero and its traceback on standard error becomes the job's
// error text.
constexpr std::string_view kRunnerScript = R"PY(import json
import sys


def transcribe_faster(audio, language, model_name):
    from faster_whisper import WhisperModel

    model = WhisperModel(model_name, device="auto", compute_type="int8")
    segments, info = model.transcribe(audio, word_timestamps=True, language=language)
    texts = []
    words = []
    for segment in segments:
        texts.append(segment.text.strip())
        for word in segment.words or []:
            words.append({
                "word": word.word.strip(),
                "start": round(word.start, 3),
                "end": round(word.end, 3),
                "score": round(word.probability, 3),
            })
    return {
        "language": info.language,
        "duration": round(info.duration, 3),
        "text": " ".join(texts),
        "words": words,
    }


def transcribe_openai(audio, language, model_name):
    import whisper

    model = whisper.load_model(model_name)
    result = model.transcribe(audio, word_timestamps=True, language=language)
    segments = result.get("segments") or []
    words = []
    for segment in segments:
        for word in segment.get("words") or []:
            words.append({
                "word": str(word.get("word", "")).strip(),
                "start": round(word.get("start", 0.0), 3),
                "end": round(word.get("end", 0.0), 3),
                "score": round(word.get("probability", 0.95), 3),
            })
    return {
        "language": result.get("language") or "en",
        "duration": round(segments[-1]["end"], 3) if segments else 0.0,
        "text": str(result.get("text", "")).strip(),
        "words": words,
    }


audio_path, language_arg, model_arg = sys.argv[1], sys.argv[2], sys.argv[3]
language_opt = None if language_arg == "auto" else language_arg
try:
    output = transcribe_faster(audio_path, language_opt, model_arg)
except Exception:
    output = transcribe_openai(audio_path, language_opt, model_arg)
print(json.dumps(output))
)PY";

// These texts go out with fixed progress values: 10 for this one, 50 for kTranscribing, 30 for
// kFallback and 100 for kCompleted, which only the python route reports.
constexpr std::string_view kInitializing = "Initializing Whisper speech model...";
constexpr std::string_view kTranscribing = "Transcribing speech on local accelerator...";
constexpr std::string_view kFallback = "Running transcription via local engine...";
constexpr std::string_view kCompleted = "Transcription completed";

// True for folders as well as files, and symbolic links are followed. Any failure of stat, such as
// a folder that may not be searched, counts as absence.
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The file name without its last extension, the way the Whisper program names its transcript.
std::optional<std::string> file_stem(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // Trailing slashes are gone by now, so "/a/talk.wav/" yields "talk.wav". A path of slashes alone
  // has been cut down to "/", which leaves an empty name here and is refused below.
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || name == "/") return std::nullopt;
  // Only the last extension goes: "talk.en.wav" gives "talk.en". A name whose only dot comes
  // first, like ".wav", is kept whole, since cutting it would leave nothing.
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

// A folder only this user can enter, removed with its contents when the job is done with it.
class PrivateFolder {
 public:
  // mkdtemp picks an unused name and creates the folder with mode 0700 in one step, so no other
  // process can slip a folder of that name in between.
  static std::expected<PrivateFolder, std::string> create() {
    std::error_code ec;
    auto base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    // The six X must stay at the end: mkdtemp overwrites them in place, which is why the pattern
    // is a mutable string and holds the real path afterwards.
    std::string pattern = (base / "zamrel-transcript-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return std::unexpected(os_error_text(errno));
    return PrivateFolder(pattern);
  }
  // Clearing the source is what hands over ownership. create() returns through a temporary, and
  // without this its destructor would delete the folder just made.
  PrivateFolder(PrivateFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  PrivateFolder(const PrivateFolder&) = delete;
  ~PrivateFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    // The overload with an error code keeps the destructor from throwing; a folder that cannot be
    // removed is left behind silently.
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit PrivateFolder(std::filesystem::path path) : path_(std::move(path)) {}
  // Empty means that this object owns no folder.
  std::filesystem::path path_;
};

// Marks lines of standard error that carry a "%" (the program's progress), without keeping the lines.
class PercentLines {
 public:
  // Keeps a reference, so the reporter must outlive this object.
  explicit PercentLines(const TranscriptionReporter& report) : report_(report) {}
  // Pieces may break anywhere, so the state carries over between calls: "45" followed by "%|##\n"
  // gives one report, at the newline. A carriage return does not end a line, so a progress bar
  // redrawn with it reports once, when its line finally ends.
  void feed(std::string_view piece) {
    for (char c : piece) {
      if (c == '\n') {
        flush();
      } else {
        pending_ = true;
        if (c == '%') percent_ = true;
      }
    }
  }
  void flush() {
    // The number before the "%" is not read; every such line reports the same 50.
    if (percent_) report_(50.0f, kTranscribing);
    pending_ = percent_ = false;
  }
  // Accounts for a last line without a newline, which feed() would leave unreported.
  void end() {
    if (pending_) flush();
  }

 private:
  const TranscriptionReporter& report_;
  // Set once the current line has any character; percent_ is never true without it.
  bool pending_ = false;
  bool percent_ = false;
};

std::expected<std::string, std::string> read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A stream is not bound to set errno on failure, so a zero falls back to EIO instead of yielding
  // an error text that says success.
  if (!in) return std::unexpected(os_error_text(errno ? errno : EIO));
  std::ostringstream text;
  text << in.rdbuf();
  // Only a read error on the file counts. An empty file comes back as an empty string, and the
  // JSON parser then rejects it.
  if (in.bad()) return std::unexpected(os_error_text(EIO));
  return text.str();
}

}  // namespace

std::string_view whisper_runner_script() { return kRunnerScript; }

nlohmann::json transcription_json(const TranscriptionResult& result) {
  nlohmann::json words = nlohmann::json::array();
  for (const auto& w : result.words) {
    // The score is widened from float, so the default 0.95f is written as 0.949999988079071.
    nlohmann::json word{{"word", w.word}, {"start", w.start}, {"end", w.end}, {"score", static_cast<double>(w.score)}};
    if (w.roman) word["roman"] = *w.roman;
    words.push_back(std::move(word));
  }
  return nlohmann::json{
      {"language", result.language}, {"duration", result.duration}, {"text", result.text}, {"words", std::move(words)}};
}

// A value that is not an object, such as null or an array, gives language "en", duration 0, no
// text and no words. `roman` is never filled here.
TranscriptionResult parse_whisper_json(const nlohmann::json& value) {
  TranscriptionResult result;
  auto member = [&](const char* key) -> const nlohmann::json* {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
  };
  const auto* language = member("language");
  result.language = language && language->is_string() ? language->get<std::string>() : "en";
  const auto* duration = member("duration");
  result.duration = duration && duration->is_number() ? duration->get<double>() : 0.0;
  const auto* text = member("text");
  result.text = text && text->is_string() ? text->get<std::string>() : "";
  const auto* words = member("words");
  if (words && words->is_array()) {
    // An entry that is not an object still adds a word with default fields, so the result has as
    // many words as the array has entries.
    for (const auto& item : *words) {
      WordTimestamp w;
      auto field = [&](const char* key) -> const nlohmann::json* {
        if (!item.is_object()) return nullptr;
        auto it = item.find(key);
        return it == item.end() ? nullptr : &*it;
      };
      if (const auto* v = field("word"); v && v->is_string()) w.word = v->get<std::string>();
      if (const auto* v = field("start"); v && v->is_number()) w.start = v->get<double>();
      if (const auto* v = field("end"); v && v->is_number()) w.end = v->get<double>();
      if (const auto* v = field("score"); v && v->is_number()) w.score = static_cast<float>(v->get<double>());
      result.words.push_back(std::move(w));
    }
  }
  return result;
}

std::optional<std::filesystem::path> find_whisper_cli() {
  return find_first_program({"whisper", "whisper-cli", "whisper-cpp", "/opt/homebrew/bin/whisper",
                             "/usr/local/bin/whisper", "/opt/homebrew/Caskroom/miniconda/base/bin/whisper"});
}

// Reached in two cases: no Whisper program was found, or one ended well but left no transcript.
// The audio path is not checked here; transcribe_audio has done that.
std::expected<TranscriptionResult, std::string> run_python_whisper_fallback(const std::string& audio_path,
                                                                            const std::string& language,
                                                                            const std::string& model,
                                                                            const TranscriptionReporter& report,
                                                                            const JobStop& stop) {
  report(30.0f, kFallback);
  auto python = find_python3();
  if (!python) return std::unexpected(std::string("Python 3 or Whisper not detected on local system"));

  // Python stops reading its own options after "-c" and its source, so a path that starts with a
  // dash still arrives as sys.argv[1]. The language is passed even when it is "auto", which the
  // script itself translates.
  auto run = run_child({.argv = {python->string(), "-c", std::string(kRunnerScript), audio_path, language, model},
                        .stop = stop.token,
                        .stop_grace = stop.grace});
  // Captured and awaited as one step: a runner that could not be waited for could not be run.
  if (!run) return std::unexpected(fmt::format("Failed to execute local transcription runner: {}", run.error()));
  if (run->wait_error)
    return std::unexpected(fmt::format("Failed to execute local transcription runner: {}", *run->wait_error));
  if (!run->succeeded()) return std::unexpected(fmt::format("Local Whisper engine error: {}", utf8_lossy(run->err)));

  // The JSON parser rejects invalid UTF-8, hence the conversion first. `trimmed` only views `raw`,
  // which must therefore stay alive and unchanged through the parse.
  std::string raw = utf8_lossy(run->out);
  std::string_view trimmed = trim(raw, kAsciiWhitespace);
  nlohmann::json value;
  try {
    // The whole of standard output must be one JSON value. Anything else printed there, say a
    // notice from a python library, fails the parse, and the error then quotes the raw output.
    value = nlohmann::json::parse(trimmed);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(fmt::format("Failed to parse transcript output: {}. Raw: {}", e.what(), raw));
  }
  report(100.0f, kCompleted);
  return parse_whisper_json(value);
}

std::expected<TranscriptionResult, std::string> transcribe_audio(const std::string& audio_path,
                                                                 const std::optional<std::string>& language_in,
                                                                 const std::optional<std::string>& model_in,
                                                                 const TranscriptionReporter& report,
                                                                 const JobStop& stop) {
  if (!exists(audio_path))
    return std::unexpected(fmt::format("Audio file does not exist: {}", quoted_path(audio_path)));
  report(10.0f, kInitializing);
  // Only an absent value takes the default; an empty string is passed on as it is.
  const std::string language = language_in.value_or("auto");
  const std::string model = model_in.value_or("base");

  auto cli = find_whisper_cli();
  if (!cli) return run_python_whisper_fallback(audio_path, language, model, report, stop);

  // Must live until the transcript has been read. Each return below removes the folder, including
  // those after a failed run.
  auto folder = PrivateFolder::create();
  if (!folder) return std::unexpected(fmt::format("Failed to create transcript folder: {}", folder.error()));

  ChildOptions options;
  options.argv = {cli->string(),  as_positional(audio_path), "--model",           model, "--output_format", "json",
                  "--output_dir", folder->path().string(),   "--word_timestamps", "True"};
  // Leaving the option out lets the program detect the language.
  if (language != "auto") options.argv.insert(options.argv.end(), {"--language", language});
  options.max_output_bytes = 64 * 1024;
  PercentLines lines(report);
  // Captures `lines` by reference, so `lines` is declared before the run and outlives it.
  options.on_stderr = [&](std::string_view piece) { lines.feed(piece); };
  options.stop = stop.token;
  options.stop_grace = stop.grace;
  auto run = run_child(options);
  if (!run) return std::unexpected(fmt::format("Failed to spawn whisper: {}", run.error()));
  // Comes before the exit checks, so a progress line cut short by a failing program is still
  // reported.
  lines.end();
  if (run->wait_error) return std::unexpected(fmt::format("Whisper process failed: {}", *run->wait_error));
  if (!run->succeeded()) return std::unexpected(fmt::format("Whisper exited with status {}", exit_status_text(*run)));

  auto stem = file_stem(audio_path);
  if (!stem) return std::unexpected(std::string("Invalid filename"));
  // For "/x/talk.en.wav" this is "talk.en.json" inside the private folder.
  const auto transcript = folder->path() / (*stem + ".json");
  // A program that exits with success but writes no file of this name is not an error: the work
  // starts over in python. A file that exists but cannot be read or parsed does end the job with
  // an error.
  if (!exists(transcript.string())) return run_python_whisper_fallback(audio_path, language, model, report, stop);

  auto text = read_whole(transcript);
  if (!text) return std::unexpected(fmt::format("Failed to read transcript json: {}", text.error()));
  try {
    return parse_whisper_json(nlohmann::json::parse(utf8_lossy(*text)));
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(fmt::format("Failed to parse transcript json: {}", e.what()));
  }
}

JobWork transcribe_job(std::string audio_path, std::optional<std::string> language, std::optional<std::string> model) {
  // The arguments are moved into the closure because the work runs after transcribe_job has
  // returned.
  return [audio_path = std::move(audio_path), language = std::move(language), model = std::move(model)](
             const JobReporter& reporter, const JobStop& stop) -> JobOutcome {
    const auto report = [&](float progress, std::string_view message) { reporter(progress, message); };
    // `report` is a lambda, so the call builds a temporary std::function from it. That temporary
    // lasts until the call returns, which covers the reference PercentLines holds.
    auto result = transcribe_audio(audio_path, language, model, report, stop);
    if (!result) return std::unexpected(result.error());
    return JobSuccess{transcription_json(*result), std::string("Transcription complete")};
  };
}

}  // namespace zamrel
