// Running ffmpeg: the "-encoders" probe (kept while the program is unchanged) and the transcode, each
// with separate arguments and no shell.
#include "helper/ffmpeg.h"

#include <sys/stat.h>

#include <array>
#include <mutex>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "helper/helper-text.h"
#include "helper/programs.h"
#include "runtime/child-process.h"
#include "runtime/file-identity.h"
#include "runtime/utf8.h"

namespace zamrel {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kHardwareEncoders{{
    {"h264_videotoolbox", "videotoolbox"},
    {"h264_nvenc", "nvenc"},
    {"h264_amf", "amf"},
    {"h264_qsv", "qsv"},
}};

bool has(const std::vector<std::string>& names, std::string_view name) {
  for (const auto& n : names)
    if (n == name) return true;
  return false;
}

// Counts standard-error lines as they stream in; the bytes need not be valid text.
class LineCounter {
 public:
  explicit LineCounter(const std::function<void(float)>& on_line) : on_line_(on_line) {}
  void feed(std::string_view piece) {
    for (char c : piece) {
      if (c == '\n') {
        on_line_(50.0f);
        pending_ = false;
      } else {
        pending_ = true;
      }
    }
  }
  void end() {
    if (pending_) on_line_(50.0f);
    pending_ = false;
  }

 private:
  const std::function<void(float)>& on_line_;
  bool pending_ = false;
};

// How one run of ffmpeg ended, and the job's text for it.
struct Attempt {
  enum class End { Succeeded, NotStarted, WaitFailed, Exited };
  End end = End::Succeeded;
  std::string reason;    // the system's text, or the exit status ("Some(1)", "None")
  bool stopped = false;  // ended by the job's stop, not by itself

  std::string text() const {
    switch (end) {
      case End::NotStarted: return fmt::format("Failed to spawn ffmpeg: {}", reason);
      case End::WaitFailed: return fmt::format("FFmpeg failed: {}", reason);
      case End::Exited: return fmt::format("FFmpeg exited with error: {}", reason);
      case End::Succeeded: break;
    }
    return {};
  }
};

Attempt run_ffmpeg(const std::string& program, std::vector<std::string> args,
                   const std::function<void(float)>& on_progress, const JobStop& stop) {
  LineCounter lines(on_progress);
  ChildOptions options;
  options.argv.push_back(program);
  for (auto& a : args) options.argv.push_back(std::move(a));
  // Output is drained to its end but not kept: ffmpeg's log can be long and only its lines count.
  options.max_output_bytes = 64 * 1024;
  options.on_stderr = [&](std::string_view piece) { lines.feed(piece); };
  options.stop = stop.token;
  options.stop_grace = stop.grace;
  auto result = run_child(options);
  if (!result) return {Attempt::End::NotStarted, result.error()};
  lines.end();
  if (result->wait_error) return {Attempt::End::WaitFailed, *result->wait_error, result->stopped};
  if (!result->succeeded()) return {Attempt::End::Exited, exit_status_text(*result), result->stopped};
  return {};
}

// The value of "-c:v" in a transcode argument list.
std::string video_encoder(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "-c:v") return args[i + 1];
  return {};
}

// A new build installed over the old one changes at least its inode, size or modification time.
std::optional<FileStamp> identity_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return stamp_of(st);
}

struct Probe {
  FFmpegCapabilities caps;
  bool ran = false;  // the program ran to its end: its listing is complete
};

Probe probe(const std::filesystem::path& path, std::chrono::milliseconds probe_timeout, std::stop_token stop) {
  Probe out;
  out.caps.ffmpeg_path = utf8_lossy(path.string());
  out.caps.available = true;
  auto result = run_child({.argv = {path.string(), "-encoders"}, .timeout = probe_timeout, .stop = std::move(stop)});
  if (result) {
    std::string listing = utf8_lossy(result->out);
    for (const auto& [looked_for, name] : kHardwareEncoders)
      if (listing.find(looked_for) != std::string::npos) out.caps.hw_encoders.emplace_back(name);
    out.ran = !result->timed_out && !result->stopped && !result->wait_error;
  }
  return out;
}

struct CachedProbe {
  std::filesystem::path path;
  FileStamp identity;
  FFmpegCapabilities caps;
};

}  // namespace

std::optional<std::filesystem::path> find_ffmpeg() {
  return find_first_program({"ffmpeg", "/opt/homebrew/bin/ffmpeg", "/usr/local/bin/ffmpeg"});
}

FFmpegCapabilities detect_capabilities(std::chrono::milliseconds probe_timeout) {
  auto path = find_ffmpeg();
  if (!path) return {};
  return probe(*path, probe_timeout, {}).caps;
}

FFmpegCapabilities cached_capabilities(std::chrono::milliseconds probe_timeout, std::stop_token stop) {
  static std::mutex mutex;
  static std::optional<CachedProbe> cached;
  auto path = find_ffmpeg();
  if (!path) return {};
  auto identity = identity_of(*path);
  std::lock_guard lock(mutex);
  if (cached && identity && cached->path == *path && cached->identity == *identity) return cached->caps;
  Probe fresh = probe(*path, probe_timeout, std::move(stop));
  if (fresh.ran && identity) {
    cached = CachedProbe{*path, *identity, fresh.caps};
  } else {
    cached.reset();
  }
  return fresh.caps;
}

std::vector<std::string> transcode_arguments(const std::vector<std::string>& hw_encoders, const std::string& input,
                                             const std::string& output) {
  std::vector<std::string> args{"-y", "-i", input};
  if (has(hw_encoders, "videotoolbox")) {
    args.insert(args.end(), {"-c:v", "h264_videotoolbox", "-b:v", "3500k"});
  } else if (has(hw_encoders, "nvenc")) {
    args.insert(args.end(), {"-c:v", "h264_nvenc", "-preset", "p4", "-b:v", "3500k"});
  } else {
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "veryfast", "-crf", "23"});
  }
  args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k", as_positional(output)});
  return args;
}

std::expected<void, std::string> transcode_video(const std::string& input, const std::string& output,
                                                 const std::function<void(float)>& on_progress, const JobStop& stop) {
  // One probe serves every job until ffmpeg is replaced: a burst of jobs must not start a burst of probes.
  FFmpegCapabilities caps = cached_capabilities(kEncoderProbeTimeout, stop.token);
  if (!caps.ffmpeg_path) return std::unexpected(std::string("FFmpeg not available"));

  auto args = transcode_arguments(caps.hw_encoders, input, output);
  const std::string encoder = video_encoder(args);
  Attempt first = run_ffmpeg(*caps.ffmpeg_path, std::move(args), on_progress, stop);
  Attempt last = first;
  // Only an encoder that ran and failed is worth replacing: a program that cannot be started or
  // waited for fails the same way again, and a stopped job must not start anything new.
  const bool retry = first.end == Attempt::End::Exited && !first.stopped && encoder != "libx264";
  if (retry) last = run_ffmpeg(*caps.ffmpeg_path, transcode_arguments({}, input, output), on_progress, stop);
  if (last.end == Attempt::End::Succeeded) {
    on_progress(100.0f);
    return {};
  }
  if (retry && last.end == Attempt::End::Exited)
    return std::unexpected(
        fmt::format("FFmpeg exited with error: {}: {}; libx264: {}", encoder, first.reason, last.reason));
  return std::unexpected(last.text());
}

JobWork transcode_job(std::string input, std::string output) {
  return [input = std::move(input), output = std::move(output)](const JobReporter&, const JobStop& stop) -> JobOutcome {
    // The job record keeps its initial progress and message while ffmpeg runs.
    const auto ignore_progress = [](float) {};
    auto done = transcode_video(input, output, ignore_progress, stop);
    if (!done) return std::unexpected(done.error());
    return JobSuccess{nlohmann::json{{"outputPath", output}}, std::nullopt};
  };
}

}  // namespace zamrel
