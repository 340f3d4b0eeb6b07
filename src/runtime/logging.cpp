// The process-wide log: one sink shared by every target, writing each record as one unit to
// standard output and, once init_logging has run, to the size-limited log file.
#include "runtime/logging.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>

#include "runtime/fd-io.h"

namespace zamrel {
namespace {

// Critical shares "ERROR" with err; trace, and any value not listed, ends up as "TRACE".
std::string_view level_name(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::critical:
    case spdlog::level::err: return "ERROR";
    case spdlog::level::warn: return "WARN";
    case spdlog::level::info: return "INFO";
    case spdlog::level::debug: return "DEBUG";
    default: return "TRACE";
  }
}

// Returned as a std::string because strerror may reuse its buffer on a later call.
std::string errno_text(int error) { return std::strerror(error); }

// Standard output always; the file once it is open. Records below Info go nowhere.
class ProcessSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Takes the mutex base_sink holds around sink_it_, so the file is never swapped in the middle of
  // a record.
  void attach(std::unique_ptr<LogFile> file) {
    std::lock_guard lock(mutex_);
    file_ = std::move(file);
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // Off is spdlog's highest level value, so the comparison with info alone would let it through.
    if (msg.level < spdlog::level::info || msg.level == spdlog::level::off) return;
    std::string line = format_log_line(msg.time, std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                                       msg.level, std::string_view(msg.payload.data(), msg.payload.size()));
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    // A failing log file must not take the program down; the record still reached stdout.
    if (file_) (void)file_->write(line);
  }
  void flush_() override { std::fflush(stdout); }

 private:
  std::unique_ptr<LogFile> file_;
};

// `mutex` guards `loggers`; the sink is created once, is not replaced here and has its own lock.
// std::less<> lets the map be searched by string_view without building a string.
struct Registry {
  std::mutex mutex;
  std::shared_ptr<ProcessSink> sink = std::make_shared<ProcessSink>();
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

// Never destroyed: records may still be written by tasks while the process ends.
Registry& registry() {
  static auto* r = new Registry();
  return *r;
}

}  // namespace

std::string format_log_line(std::chrono::system_clock::time_point time, std::string_view target,
                            spdlog::level::level_enum level, std::string_view message) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  // gmtime_r fills this local struct rather than a shared one, so threads can format at the same
  // time.
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  // tm_year counts from 1900 and tm_mon from 0: March 2025 is held as 125 and 2, printed as 2025
  // and 03.
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n", utc.tm_year + 1900, utc.tm_mon + 1,
                     utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, target, level_name(level), message);
}

// Opens without deleting first, since the size has to be read before it can be compared: with a
// limit of 40000, a file of 39999 bytes is kept and one of 40000 is replaced.
std::expected<std::unique_ptr<LogFile>, std::string> LogFile::open(std::filesystem::path path,
                                                                   std::uint64_t limit_bytes) {
  std::unique_ptr<LogFile> file(new LogFile(std::move(path), limit_bytes));
  if (auto opened = file->reopen(false); !opened) return std::unexpected(opened.error());
  // A file left at or past the limit by an earlier run is deleted at once.
  if (file->size_ >= file->limit_)
    if (auto fresh = file->reopen(true); !fresh) return std::unexpected(fresh.error());
  return file;
}

// Closes the old descriptor before anything can fail, so after an error fd_ is empty and the next
// write tries again with a new file.
std::expected<void, std::string> LogFile::reopen(bool start_anew) {
  fd_.reset();
  // A file that is already gone is as good as deleted, so ENOENT is no error.
  if (start_anew && ::unlink(path_.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(fmt::format("cannot delete {}: {}", path_.string(), errno_text(errno)));
  UniqueFd fd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (!fd) return std::unexpected(fmt::format("cannot open {}: {}", path_.string(), errno_text(errno)));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0)
    return std::unexpected(fmt::format("cannot read {}: {}", path_.string(), errno_text(errno)));
  // O_APPEND continues an existing file, so the count starts from its present size, not from zero.
  size_ = static_cast<std::uint64_t>(info.st_size);
  fd_ = std::move(fd);
  return {};
}

// With 39950 bytes written and a limit of 40000, a line of 50 still fits, while one of 51 starts a
// new file. A line longer than the whole limit is written to an empty file uncut.
std::expected<void, std::string> LogFile::write(std::string_view line) {
  if (!fd_ || (size_ > 0 && size_ + line.size() > limit_)) {
    if (auto fresh = reopen(true); !fresh) return fresh;
  }
  if (auto written = write_all(fd_.get(), line); !written) {
    const WriteError& error = written.error();
    const std::string reason = error.error_number != 0 ? errno_text(error.error_number) : write_error_text(error);
    return std::unexpected(fmt::format("cannot write {}: {}", path_.string(), reason));
  }
  size_ += line.size();
  return {};
}

// Lookup and insertion happen under one lock, so two threads asking for the same new target get
// the same logger.
std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.loggers.find(target);
  if (it != r.loggers.end()) return it->second;
  auto log = std::make_shared<spdlog::logger>(std::string(target), r.sink);
  log->set_level(spdlog::level::info);
  log->flush_on(spdlog::level::info);
  r.loggers.emplace(std::string(target), log);
  return log;
}

std::expected<void, std::string> init_logging(const std::filesystem::path& directory, std::string_view file_name) {
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  if (ec) return std::unexpected(fmt::format("cannot create {}: {}", directory.string(), ec.message()));
  auto file = LogFile::open(directory / std::string(file_name));
  if (!file) return std::unexpected(file.error());
  // Loggers handed out earlier hold this same sink, so they reach the file too. On the error
  // returns above, the sink stays as it was.
  registry().sink->attach(std::move(*file));
  return {};
}

void flush_logs() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.sink->flush();
}

}  // namespace zamrel
