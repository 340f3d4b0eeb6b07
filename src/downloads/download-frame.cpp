// The download command frame, the task registry protocol and one writer per download.
#include "downloads/download-frame.h"

#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "downloads/download-errors.h"
#include "downloads/partial-file.h"
#include "http/shared-clients.h"
#include "runtime/task.h"

namespace zamrel {
namespace {

std::mutex& tuning_mutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}
DownloadTuning& tuning_value() {
  static auto* tuning = new DownloadTuning();
  return *tuning;
}

// One writer per download: a command holds its video id's slot from before it touches the
// partial file until its engine task has ended, so a second command for the same id (which first
// stops the earlier task) never works beside a task that is still writing.
class RunSlots {
 public:
  static RunSlots& instance() {
    static auto* slots = new RunSlots();
    return *slots;
  }

  // Waits until the slot is free and takes it; `while_waiting` runs before every wait.
  void acquire(const AppState* state, const std::string& video_id, const std::function<void()>& while_waiting) {
    std::unique_lock lock(mutex_);
    Key key{state, video_id};
    while (busy_.contains(key)) {
      lock.unlock();
      while_waiting();
      lock.lock();
      if (!busy_.contains(key)) break;
      // The earlier command may not have registered its task yet when it is first stopped, so
      // the stop is repeated until that command has ended.
      cv_.wait_for(lock, std::chrono::milliseconds(20));
    }
    busy_.insert(std::move(key));
  }

  void release(const AppState* state, const std::string& video_id) {
    {
      std::lock_guard lock(mutex_);
      busy_.erase(Key{state, video_id});
    }
    cv_.notify_all();
  }

 private:
  using Key = std::pair<const AppState*, std::string>;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::set<Key> busy_;
};

struct SlotGuard {
  const AppState* state;
  std::string video_id;
  ~SlotGuard() { RunSlots::instance().release(state, video_id); }
};

void stop_task(DownloadTask& task) {
  // The flag first, so the task's own checks see it however the abort reaches it.
  task.cancel_flag->store(true, std::memory_order_release);
  task.abort_handle.request_stop();
}

// Stops the running task of this id, if any, leaving its entry for its own command to remove.
void stop_registered(AppState& state, const std::string& video_id) {
  state.download_tasks.with([&](auto& tasks) {
    if (auto it = tasks.find(video_id); it != tasks.end()) stop_task(it->second);
  });
}

std::expected<void, std::string> prepare_files(const FrameRequest& request, const std::filesystem::path& partial,
                                               const std::filesystem::path& manifest) {
  const std::filesystem::path& target = request.local_path;
  if (entry_state(target).directory) return std::unexpected(std::string("Download target is a directory, not a file"));

  if (request.kind == EngineKind::Resumable && !request.overwrite && entry_state(manifest).exists)
    return std::unexpected(
        std::string("PARALLEL_STATE: partial file belongs to a parallel download — use download_file_parallel"));

  const std::filesystem::path parent = target.parent_path();
  if (!parent.empty() && !entry_state(parent).exists) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(map_download_io_error("Failed to create download directory", ec.value()));
  }

  if (request.overwrite) {
    const bool parallel = request.kind == EngineKind::Parallel;
    const std::pair<const std::filesystem::path*, const char*> removals[] = {
        {&target, "Failed to remove existing download"},
        {&partial, parallel ? "Failed to remove existing download" : "Failed to remove partial download"},
        {&manifest, parallel ? "Failed to remove existing download" : "Failed to remove download manifest"},
    };
    for (const auto& [path, context] : removals) {
      if (!entry_state(*path).exists) continue;
      if (int error = remove_file_entry(*path); error != 0 && error != ENOENT)
        return std::unexpected(map_download_io_error(context, error));
    }
  } else if (!entry_state(partial).exists && entry_state(target).exists) {
    if (::rename(target.c_str(), partial.c_str()) != 0)
      return std::unexpected(
          fmt::format("Failed to prepare existing partial download: {}", io_error_description(errno)));
  }
  return {};
}

}  // namespace

DownloadTuning download_tuning() {
  std::lock_guard lock(tuning_mutex());
  return tuning_value();
}

void set_download_tuning(DownloadTuning tuning) {
  std::lock_guard lock(tuning_mutex());
  tuning_value() = std::move(tuning);
}

std::expected<std::shared_ptr<const Client>, std::string> download_client() {
  if (auto client = download_tuning().client) return client;
  return get_download_http_client();
}

Json paused_result() { return Json{{"status", "paused"}}; }

Json completed_result(std::uint64_t final_size, std::uint64_t expected_size) {
  return Json{{"expectedSize", expected_size}, {"finalSize", final_size}, {"status", "completed"}};
}

CommandResult run_download_frame(AppState& state, const FrameRequest& request, const Engine& engine) {
  if (auto problem = target_path_problem(request.local_path)) return std::unexpected(*problem);

  const std::filesystem::path partial = partial_download_path(request.local_path, request.video_id);
  const std::filesystem::path manifest = download_manifest_path(partial);
  const std::uint64_t generation = state.download_generation.load(std::memory_order_acquire);

  VolumeState volume = volume_mount_point(request.local_path);
  if (volume.missing) return std::unexpected(edrive_text(volume.mount_point.value_or("")));

  // A second command for a running id stops the first and waits for its task to end before
  // touching the files.
  RunSlots::instance().acquire(&state, request.video_id, [&] { stop_registered(state, request.video_id); });
  SlotGuard slot{&state, request.video_id};

  if (auto prepared = prepare_files(request, partial, manifest); !prepared) return std::unexpected(prepared.error());

  EngineInput input;
  input.url = request.url;
  input.partial_path = partial;
  input.manifest_path = manifest;
  input.local_path = request.local_path;
  input.video_id = request.video_id;
  input.expected_size = request.expected_size.value_or(0);
  input.num_workers = request.num_workers;
  if (request.kind == EngineKind::Resumable) {
    EntryState existing = entry_state(partial);
    input.offset = existing.exists ? existing.size : 0;
  }

  DownloadTask task;
  task.registration = state.next_download_registration.fetch_add(1);
  input.cancel_flag = task.cancel_flag;

  auto outcome = std::make_shared<std::optional<CommandResult>>();
  Task engine_task = Task::spawn([engine, input, outcome](std::stop_token abort) mutable {
    input.abort = abort;
    try {
      *outcome = engine(input);
    } catch (const std::exception& e) {
      *outcome = std::unexpected(fmt::format("download task failed: {}", e.what()));
    } catch (...) {
      *outcome = std::unexpected(std::string("download task failed"));
    }
  });
  task.abort_handle = engine_task.abort_handle();
  const std::uint64_t registration = task.registration;
  std::stop_source abort_handle = task.abort_handle;

  state.download_tasks.with([&](auto& tasks) { tasks.insert_or_assign(request.video_id, task); });

  const bool marked = state.paused_downloads.with([&](auto& paused) { return paused.contains(request.video_id); });
  if (marked || state.download_generation.load(std::memory_order_acquire) != generation) {
    state.download_tasks.with([&](auto& tasks) {
      if (auto it = tasks.find(request.video_id); it != tasks.end()) stop_task(it->second);
    });
  }

  engine_task.join();

  // Only the entry this command put there is removed; a newer command's entry stays reachable.
  state.download_tasks.with([&](auto& tasks) {
    if (auto it = tasks.find(request.video_id); it != tasks.end() && it->second.registration == registration)
      tasks.erase(it);
  });

  if (!outcome->has_value()) return paused_result();
  CommandResult result = std::move(**outcome);
  // An aborted task ends as paused whatever it was doing; a task that had already finished keeps
  // its own outcome.
  if (!result && abort_handle.stop_requested()) return paused_result();
  return result;
}

bool pause_download_id(AppState& state, const std::string& video_id) {
  state.paused_downloads.with([&](auto& paused) { paused.insert(video_id); });
  return state.download_tasks.with([&](auto& tasks) {
    auto it = tasks.find(video_id);
    if (it == tasks.end()) return false;
    DownloadTask task = std::move(it->second);
    tasks.erase(it);
    stop_task(task);
    return true;
  });
}

std::uint64_t pause_all(AppState& state) {
  state.download_generation.fetch_add(1, std::memory_order_acq_rel);
  return state.download_tasks.with([&](auto& tasks) {
    std::uint64_t count = 0;
    for (auto& [id, task] : tasks) {
      stop_task(task);
      ++count;
    }
    tasks.clear();
    return count;
  });
}

void start_transfer(AppState& state, const std::string& video_id) {
  state.paused_downloads.with([&](auto& paused) { paused.erase(video_id); });
}

}  // namespace zamrel
