// The download command frame, the task registry protocol and one writer per download.
#include "downloads/download-frame.h"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "downloads/download-errors.h"
#include "downloads/partial-file.h"
#include "downloads/source-validator.h"
#include "downloads/volumes.h"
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

// One writer per download: a command holds its video id's slot and its partial file's slot from
// before it touches the partial file until its engine task has ended, so a second command for the
// same id, or for another id that maps to the same partial file (ids that differ only in
// punctuation do), first stops the earlier task and never works beside a task still writing.
class RunSlots {
 public:
  struct Claim {
    const AppState* state = nullptr;
    std::string video_id;
    std::filesystem::path partial;
  };

  static RunSlots& instance() {
    static auto* slots = new RunSlots();
    return *slots;
  }

  // Waits until neither slot of `claim` is held and takes both at once; `stop_holder` runs for
  // the video id of every command in the way before each wait.
  void acquire(const Claim& claim, const std::function<void(const std::string&)>& stop_holder) {
    std::unique_lock lock(mutex_);
    for (;;) {
      std::vector<std::string> holders = holders_in_the_way(claim);
      if (holders.empty()) break;
      lock.unlock();
      for (const std::string& holder : holders) stop_holder(holder);
      lock.lock();
      if (holders_in_the_way(claim).empty()) break;
      // The earlier command may not have registered its task yet when it is first stopped, so
      // the stop is repeated until that command has ended.
      cv_.wait_for(lock, std::chrono::milliseconds(20));
    }
    busy_.push_back(claim);
  }

  void release(const Claim& claim) {
    {
      std::lock_guard lock(mutex_);
      auto it = std::find_if(busy_.begin(), busy_.end(), [&](const Claim& held) {
        return held.state == claim.state && held.video_id == claim.video_id && held.partial == claim.partial;
      });
      if (it != busy_.end()) busy_.erase(it);
    }
    cv_.notify_all();
  }

 private:
  std::vector<std::string> holders_in_the_way(const Claim& claim) const {
    std::vector<std::string> holders;
    for (const Claim& held : busy_)
      if (held.state == claim.state && (held.video_id == claim.video_id || held.partial == claim.partial))
        holders.push_back(held.video_id);
    return holders;
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Claim> busy_;
};

struct SlotGuard {
  RunSlots::Claim claim;
  ~SlotGuard() { RunSlots::instance().release(claim); }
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

// The directory, and with `overwrite` the partial data of earlier attempts. A file at the target is
// never removed, renamed or written here: the finished download is renamed over it, so a download
// that fails, pauses or is removed leaves it exactly as it was. Answers the target when it is a
// finished download of a recorded version, which the engine may confirm instead of fetching.
std::expected<std::optional<FinishedTarget>, std::string> prepare_files(const FrameRequest& request,
                                                                        const std::filesystem::path& partial,
                                                                        const std::filesystem::path& manifest) {
  const std::filesystem::path& target = request.local_path;
  const EntryState existing = entry_state(target);
  if (existing.directory) return std::unexpected(std::string("Download target is a directory, not a file"));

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
        {&partial, parallel ? "Failed to remove existing download" : "Failed to remove partial download"},
        {&manifest, parallel ? "Failed to remove existing download" : "Failed to remove download manifest"},
    };
    for (const auto& [path, context] : removals) {
      if (!entry_state(*path).exists) continue;
      if (int error = remove_file_entry(*path); error != 0 && error != ENOENT)
        return std::unexpected(map_download_io_error(context, error));
    }
    remove_validator_sidecar(partial);
    return std::nullopt;
  }
  if (entry_state(partial).exists || !existing.regular || existing.size == 0) return std::nullopt;
  auto version = recorded_source_version(target);
  if (!version) return std::nullopt;
  return FinishedTarget{std::move(*version), existing.size};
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

Json confirmed_result(std::uint64_t size) {
  return Json{{"confirmed", true}, {"expectedSize", size}, {"finalSize", size}, {"status", "completed"}};
}

bool answer_confirms_target(const FinishedTarget& finished, long status, const std::optional<std::string>& validator,
                            std::optional<std::uint64_t> total, std::uint64_t expected_size) {
  return (status == 206 || status == 416) && validator && *validator == finished.version && total == finished.size &&
         (expected_size == 0 || expected_size == finished.size);
}

CommandResult run_download_frame(AppState& state, const FrameRequest& request, const Engine& engine) {
  if (auto problem = target_path_problem(request.local_path)) return std::unexpected(*problem);

  const std::filesystem::path partial = partial_download_path(request.local_path, request.video_id);
  const std::filesystem::path manifest = download_manifest_path(partial);
  if (auto problem = target_name_problem(request.local_path, partial)) return std::unexpected(*problem);
  const std::uint64_t generation = state.download_generation.load(std::memory_order_acquire);

  VolumeState volume = volume_mount_point(request.local_path);
  if (volume.missing) return std::unexpected(edrive_text(volume.mount_point.value_or("")));
  // Nothing is made in place of a drive's mount folder that is gone: it would land on the disk beneath.
  if (volume.gone) return std::unexpected(gone_volume_text(volume.mount_point.value_or("")));

  // A second command for a running id (or for the same partial file) stops the first and waits
  // for its task to end before touching the files.
  const RunSlots::Claim claim{&state, request.video_id, partial};
  RunSlots::instance().acquire(claim, [&](const std::string& holder) { stop_registered(state, holder); });
  SlotGuard slot{claim};

  auto prepared = prepare_files(request, partial, manifest);
  if (!prepared) return std::unexpected(prepared.error());

  EngineInput input;
  input.url = request.url;
  input.partial_path = partial;
  input.manifest_path = manifest;
  input.local_path = request.local_path;
  input.video_id = request.video_id;
  input.expected_size = request.expected_size.value_or(0);
  input.num_workers = request.num_workers;
  input.finished_target = std::move(*prepared);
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
