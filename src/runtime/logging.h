// The native log: Info and above, to standard output and to "<product>.log" in the log folder,
// one line per record: [YYYY-MM-DD][HH:MM:SS][target][LEVEL] message (UTC). The file is started
// anew when a record would take it past 40000 bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

#include "runtime/unique-fd.h"

namespace zamrel {

// The logger of one target ("app_lib", "app_lib::helper", …), sharing the process's sinks.
// Before init_logging it writes to standard output only.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

// Opens the log file in `directory` (created with its parents) and routes every target there too.
std::expected<void, std::string> init_logging(const std::filesystem::path& directory, std::string_view file_name);

// Flushes every sink; called before the process ends.
void flush_logs();

inline constexpr std::uint64_t kLogFileLimitBytes = 40000;

// One record as a line, end of line included: "[2025-03-01][14:05:09][app_lib::helper][INFO] text\n".
std::string format_log_line(std::chrono::system_clock::time_point time, std::string_view target,
                            spdlog::level::level_enum level, std::string_view message);

// The log file: whole lines appended; when a line would take a non-empty file past the limit,
// the file is deleted and started anew first. A file already at the limit is deleted on open.
class LogFile {
 public:
  static std::expected<std::unique_ptr<LogFile>, std::string> open(std::filesystem::path path,
                                                                   std::uint64_t limit_bytes = kLogFileLimitBytes);
  std::expected<void, std::string> write(std::string_view line);

 private:
  LogFile(std::filesystem::path path, std::uint64_t limit) : path_(std::move(path)), limit_(limit) {}
  std::expected<void, std::string> reopen(bool start_anew);

  std::filesystem::path path_;
  std::uint64_t limit_;
  UniqueFd fd_;
  std::uint64_t size_ = 0;
};

}  // namespace zamrel
