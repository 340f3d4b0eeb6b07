// Helpers shared by the download engine tests: an event recorder, SHA-256 of files and bytes,
// short engine waits, waiting for a condition with a deadline, and starting the download harness
// as a child process.
#pragma once

#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "bridge/events.h"
#include "downloads/download-frame.h"

namespace zamrel::test_support {

using namespace std::chrono_literals;

struct RecordedEvent {
  std::chrono::steady_clock::time_point at;
  nlohmann::json payload;
};

// Records "download-progress" events while it lives.
class EventRecorder {
 public:
  EventRecorder() {
    set_event_sink([this](std::string_view name, const nlohmann::json& payload) {
      if (name != "download-progress") return;
      std::lock_guard lock(mutex_);
      events_.push_back({std::chrono::steady_clock::now(), payload});
    });
  }
  ~EventRecorder() { set_event_sink(nullptr); }
  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
};

inline std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::error_code ec;
  std::string bytes(std::filesystem::file_size(path, ec), '\0');
  if (ec) return {};
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// The names in a folder, to see that nothing is left beside a finished or discarded download.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Short waits so that retries and throttles cost milliseconds in tests.
class ShortWaits {
 public:
  explicit ShortWaits(std::chrono::milliseconds progress = 250ms) {
    DownloadTuning tuning;
    tuning.retry_wait_second = 10ms;
    tuning.retry_wait_third = 20ms;
    tuning.progress_interval = progress;
    set_download_tuning(tuning);
  }
  ~ShortWaits() { set_download_tuning({}); }
};

// Suites that move hundreds of megabytes keep their temporary folders in memory when the machine
// has a tmpfs, unless TMPDIR says otherwise.
inline bool prefer_memory_tmpdir() {
  std::error_code ec;
  if (std::filesystem::is_directory("/dev/shm", ec)) ::setenv("TMPDIR", "/dev/shm", 0);
  return true;
}

inline void wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
  ASSERT_TRUE(condition());
}

// The download harness of the build tree the tests run from.
inline std::filesystem::path harness_path() {
  const char* binary_dir = std::getenv("ZAMREL_BINARY_DIR");
  return std::filesystem::path(binary_dir ? binary_dir : ".") / "bench" / "downloads" / "zamrel-download-harness";
}

// Starts `args` (the harness first) with its standard output in `out` and its errors dropped; -1 when
// it could not be started.
inline pid_t spawn_harness(const std::vector<std::string>& args, const std::filesystem::path& out = "/dev/null") {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

}  // namespace zamrel::test_support
