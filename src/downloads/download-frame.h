// The frame around both download engines: target and drive checks, the directory and the partial
// file, the engine task registered in AppState so that a pause can stop it, and the task's end
// turned into the command's result. Also the three registry commands' logic.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "bridge/command.h"
#include "http/clients.h"

namespace zamrel {

// Time limits and the client the engines use. The defaults are the product's; tests shorten the
// waits and may hand in a client with short time-outs of its own.
struct DownloadTuning {
  std::chrono::milliseconds progress_interval{250};
  // Before the second and the third attempt of a chunk.
  std::chrono::milliseconds retry_wait_second{2000};
  std::chrono::milliseconds retry_wait_third{4000};
  // Null: the shared download client.
  std::shared_ptr<const Client> client;
};
DownloadTuning download_tuning();
void set_download_tuning(DownloadTuning tuning);
// The client of the tuning, else the shared download client (its build failure text otherwise).
std::expected<std::shared_ptr<const Client>, std::string> download_client();

enum class EngineKind { Resumable, Parallel };

struct FrameRequest {
  EngineKind kind = EngineKind::Resumable;
  std::string url;
  std::filesystem::path local_path;
  std::string video_id;
  bool overwrite = false;
  std::optional<std::uint64_t> expected_size;
  std::optional<std::uint64_t> num_workers;
};

// A file at the target that this app completed, with the version it came from. The engines confirm
// it in place when the server still serves that version at that size; any other file at the target
// is the user's, and stays untouched until a whole new download is moved over it.
struct FinishedTarget {
  std::string version;
  std::uint64_t size = 0;
};

// Whether an answer proves a finished target current: it names the recorded version (its strong
// validator) and the file's size (the total of its range), and that size is the one the web service
// gives when it gives one. Both engines confirm this way, the single stream from a one-byte range at
// the file's end, the parallel engine from its probe. An answer without a validator proves nothing.
bool answer_confirms_target(const FinishedTarget& finished, long status, const std::optional<std::string>& validator,
                            std::optional<std::uint64_t> total, std::uint64_t expected_size);

// What the engine task gets.
struct EngineInput {
  std::string url;
  std::filesystem::path partial_path;
  std::filesystem::path manifest_path;
  std::filesystem::path local_path;
  std::string video_id;
  std::uint64_t expected_size = 0;  // 0: none
  std::optional<std::uint64_t> num_workers;
  std::uint64_t offset = 0;  // resumable: the partial file's size at start
  // Only without `overwrite` and without a partial file.
  std::optional<FinishedTarget> finished_target;
  std::shared_ptr<std::atomic<bool>> cancel_flag;
  std::stop_token abort;  // the task's abort handle, seen by HTTP transfers and waits
};

using Engine = std::function<CommandResult(const EngineInput&)>;

// Runs the whole frame; `engine` is the task body (the real engines, or a fake in tests).
CommandResult run_download_frame(AppState& state, const FrameRequest& request, const Engine& engine);

// {"status":"paused"}, and the completed result with its sizes (keys in ascending order).
Json paused_result();
Json completed_result(std::uint64_t final_size, std::uint64_t expected_size);
// The completed result of a finished target confirmed in place, nothing fetched: `confirmed` true.
Json confirmed_result(std::uint64_t size);

// Marks the id paused, then stops its running task. True when one was running.
bool pause_download_id(AppState& state, const std::string& video_id);
// Raises the generation, then stops every running task. Answers how many were stopped.
std::uint64_t pause_all(AppState& state);
// Clears the paused mark.
void start_transfer(AppState& state, const std::string& video_id);

}  // namespace zamrel
