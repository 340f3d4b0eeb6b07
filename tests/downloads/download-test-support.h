// Helpers shared by the download engine tests: an event recorder, SHA-256 of files and bytes,
// short engine waits, and waiting for a condition with a deadline.
#pragma once

#include <openssl/evp.h>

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

}  // namespace zamrel::test_support
