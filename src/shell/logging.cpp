// Minimal form until the file sink lands: standard output with the line format.
#include "shell/logging.h"

#include <map>
#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace zamrel {
namespace {

// Keeps one spdlog logger per target in a process-wide map, with one standard-output sink shared
// by all. logger() finds or makes an entry and flush_logs() walks the map, both under this mutex.
// Mutex and map are never freed, so late threads can still log during shutdown.
std::mutex& registry_mutex() {
  static auto* m = new std::mutex();
  return *m;
}
std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>>& registry() {
  static auto* r = new std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>>();
  return *r;
}
std::shared_ptr<spdlog::sinks::sink> stdout_sink() {
  static auto sink = [] {
    auto s = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    s->set_formatter(std::make_unique<spdlog::pattern_formatter>("[%Y-%m-%d][%H:%M:%S][%n][%l] %v",
                                                                 spdlog::pattern_time_type::utc));
    return s;
  }();
  return sink;
}

}  // namespace

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  // The lock covers both lookup and insertion, so two threads asking for a new target get the same
  // logger.
  std::lock_guard lock(registry_mutex());
  auto it = registry().find(target);
  if (it != registry().end()) return it->second;
  auto log = std::make_shared<spdlog::logger>(std::string(target), stdout_sink());
  // Debug and trace records are dropped here.
  log->set_level(spdlog::level::info);
  registry().emplace(std::string(target), log);
  return log;
}

std::expected<void, std::string> init_logging(const std::filesystem::path&, std::string_view) { return {}; }

void flush_logs() {
  std::lock_guard lock(registry_mutex());
  for (auto& [name, log] : registry()) log->flush();
}

}  // namespace zamrel
