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

struct Attempt {
  bool spawned = false;
  std::string error;  // set when the run did not succeed
};

Attempt run_ffmpeg(const std::string& program, std::vector<std::string> args,
                   const std::function<void(float)>& on_progress) {
  LineCounter lines(on_progress);
  ChildOptions options;
  options.argv.push_back(program);
  for (auto& a : args) options.argv.push_back(std::move(a));
  // Output is drained to its end but not kept: ffmpeg's log can be long and only its lines count.
  options.max_output_bytes = 64 * 1024;
  options.on_stderr = [&](std::string_view piece) { lines.feed(piece); };
  auto result = run_child(options);
  if (!result) return {false, fmt::format("Failed to spawn ffmpeg: {}", result.error())};
  lines.end();
  if (!result->succeeded()) return {true, fmt::format("FFmpeg exited with error: {}", exit_status_text(*result))};
  return {true, {}};
}

// What tells one file from its replacement: a new build installed over the old one changes at
// least its inode, size or modification time.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
  }
};

std::optional<FileIdentity> identity_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

struct Probe {
  FFmpegCapabilities caps;
  bool ran = false;  // the program ran to its end: its listing is complete
};

Probe probe(const std::filesystem::path& path, std::chrono::milliseconds probe_timeout) {
  Probe out;
  out.caps.ffmpeg_path = utf8_lossy(path.string());
  out.caps.available = true;
  auto result = run_child({.argv = {path.string(), "-encoders"}, .timeout = probe_timeout});
  if (result) {
    std::string listing = utf8_lossy(result->out);
    for (const auto& [looked_for, name] : kHardwareEncoders)
      if (listing.find(looked_for) != std::string::npos) out.caps.hw_encoders.emplace_back(name);
    out.ran = !result->timed_out && !result->stopped;
  }
  return out;
}

struct CachedProbe {
  std::filesystem::path path;
  FileIdentity identity;
  FFmpegCapabilities caps;
};

}  // namespace

std::optional<std::filesystem::path> find_ffmpeg() {
  return find_first_program({"ffmpeg", "/opt/homebrew/bin/ffmpeg", "/usr/local/bin/ffmpeg"});
}

FFmpegCapabilities detect_capabilities(std::chrono::milliseconds probe_timeout) {
  auto path = find_ffmpeg();
  if (!path) return {};
  return probe(*path, probe_timeout).caps;
}

FFmpegCapabilities cached_capabilities(std::chrono::milliseconds probe_timeout) {
  static std::mutex mutex;
  static std::optional<CachedProbe> cached;
  auto path = find_ffmpeg();
  if (!path) return {};
  auto identity = identity_of(*path);
  std::lock_guard lock(mutex);
  if (cached && identity && cached->path == *path && cached->identity == *identity) return cached->caps;
  Probe fresh = probe(*path, probe_timeout);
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
                                                 const std::function<void(float)>& on_progress) {
  // One probe serves every job until ffmpeg is replaced: a burst of jobs must not start a burst of probes.
  FFmpegCapabilities caps = cached_capabilities();
  if (!caps.ffmpeg_path) return std::unexpected(std::string("FFmpeg not available"));

  auto args = transcode_arguments(caps.hw_encoders, input, output);
  Attempt attempt = run_ffmpeg(*caps.ffmpeg_path, args, on_progress);
  const bool used_hardware = has(caps.hw_encoders, "videotoolbox") || has(caps.hw_encoders, "nvenc");
  if (attempt.spawned && !attempt.error.empty() && used_hardware)
    attempt = run_ffmpeg(*caps.ffmpeg_path, transcode_arguments({}, input, output), on_progress);
  if (!attempt.error.empty()) return std::unexpected(attempt.error);
  on_progress(100.0f);
  return {};
}

JobWork transcode_job(std::string input, std::string output) {
  return [input = std::move(input), output = std::move(output)](const JobReporter&) -> JobOutcome {
    // The job record keeps its initial progress and message while ffmpeg runs.
    auto done = transcode_video(input, output, [](float) {});
    if (!done) return std::unexpected(done.error());
    return JobSuccess{nlohmann::json{{"outputPath", output}}, std::nullopt};
  };
}

}  // namespace zamrel
