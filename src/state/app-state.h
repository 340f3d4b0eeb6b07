// The one shared native state of the command bodies: running downloads, paused marks, in-flight
// chunk requests, open upload files and the lock of the transfer state file. Each collection has
// its own mutex, held for one map operation at a time, never across I/O and never two at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "runtime/unique-fd.h"

namespace zamrel {

// A value behind its own mutex; `with` runs one operation on it while the mutex is held.
template <class T>
class Locked {
 public:
  template <class F>
  decltype(auto) with(F&& fn) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(fn)(value_);
  }

 private:
  std::mutex mutex_;
  T value_{};
};

// One running download: its task's abort handle and the cancel flag it shares with the task.
struct DownloadTask {
  std::stop_source abort_handle;
  std::shared_ptr<std::atomic<bool>> cancel_flag = std::make_shared<std::atomic<bool>>(false);
  // Which registration put this entry there, so that only that command removes it.
  std::uint64_t registration = 0;
};

// What an upload file was when it was opened: what tells one version of it from another without
// reading it. Every chunk read compares the open file with it, so that a file edited, cut or grown
// mid-upload is noticed.
struct UploadFileStamp {
  std::uint64_t size = 0;
  std::int64_t mtime_seconds = 0;
  std::int64_t mtime_nanoseconds = 0;
  std::int64_t ctime_seconds = 0;
  std::int64_t ctime_nanoseconds = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t links = 0;
};

struct UploadHandle {
  std::uint64_t size = 0;
  UniqueFd file;  // opened read-only; closed when the entry is removed
  std::string path;
  UploadFileStamp opened;
  // The file as the last look that passed found it, and whether its path still named it then. A
  // move, rename, link or delete sets the change time as an edit does; the look tells them apart
  // by what changed with it. Held while a look is made, so that looks of concurrent chunks of the
  // file follow one another.
  std::mutex look_mutex;
  UploadFileStamp last_look;
  bool path_named_it = true;
};

struct AppState {
  Locked<std::unordered_map<std::string, DownloadTask>> download_tasks;
  Locked<std::unordered_set<std::string>> paused_downloads;
  // transferId -> (request id -> abort handle of the chunk request)
  Locked<std::unordered_map<std::string, std::unordered_map<std::uint64_t, std::stop_source>>> upload_requests;
  Locked<std::unordered_set<std::string>> paused_uploads;
  std::mutex state_file_lock;
  Locked<std::unordered_map<std::string, std::shared_ptr<UploadHandle>>> upload_handles;
  std::atomic<std::uint64_t> download_generation{0};
  std::atomic<std::uint64_t> next_upload_handle{0};
  std::atomic<std::uint64_t> next_upload_request{0};
  // Not part of the page-visible state: numbers download registrations for the rule above.
  std::atomic<std::uint64_t> next_download_registration{1};
};

// The process-wide instance, created empty on first use and never destroyed.
AppState& app_state();

}  // namespace zamrel
