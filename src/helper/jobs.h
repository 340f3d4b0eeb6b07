// The helper's job table: one record per media job, polled by the outside client. Jobs run as tasks of
// their own, a few at a time, and touch the table only through reports and the finish; records of
// ended jobs are kept for a while and then dropped, so no caller can grow the table without end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

namespace zamrel {

enum class JobStatus { Queued, Processing, Completed, Failed, Cancelled };
std::string_view job_status_text(JobStatus status);

struct JobState {
  std::string id;
  std::string job_type;
  JobStatus status = JobStatus::Processing;
  float progress = 5.0f;
  std::string message;
  std::optional<nlohmann::json> result;
  std::optional<std::string> error;
};

// Compact JSON with the seven keys in declared order; absent result and error are written as null.
std::string job_state_json(const JobState& job);

// What a job's work ends with: its result (and, for a transcription, the final message) or an error text.
struct JobSuccess {
  nlohmann::json result;
  std::optional<std::string> message;
};
using JobOutcome = std::expected<JobSuccess, std::string>;

class JobTable;

// Hands (progress, message) reports of one job to the table; each takes effect before it returns, so
// the reports of a job land in order and all of them before its finish.
class JobReporter {
 public:
  JobReporter(std::shared_ptr<JobTable> table, std::string id) : table_(std::move(table)), id_(std::move(id)) {}
  void operator()(float progress, std::string_view message) const;

 private:
  std::shared_ptr<JobTable> table_;
  std::string id_;
};

// How a job's programs are ended early: a cancel or the helper's shutdown requests the stop, and each
// program then has `grace` to end on SIGTERM before its process group is killed.
struct JobStop {
  std::stop_token token;
  std::chrono::milliseconds grace{0};
};

using JobWork = std::function<JobOutcome(const JobReporter&, const JobStop&)>;

// Media jobs are heavy (each runs an encoder or a speech model); more of them only share the machine.
inline constexpr std::size_t kMaxRunningJobs = 2;
// Records of ended jobs stay for the client to poll, this many at most and this long at most.
inline constexpr std::size_t kMaxEndedJobs = 1000;
inline constexpr std::chrono::minutes kEndedJobRetention{60};
// Long enough for an encoder to close its output on SIGTERM, short enough that a cancel frees the
// running slot promptly and an application exit is not held up.
inline constexpr std::chrono::milliseconds kJobStopGrace{2000};

struct JobLimits {
  std::size_t max_running = kMaxRunningJobs;
  std::size_t max_ended = kMaxEndedJobs;
  std::chrono::steady_clock::duration ended_retention = kEndedJobRetention;
  std::chrono::milliseconds stop_grace = kJobStopGrace;
};

// A new job as its creator answers it: decided under the table's lock, so a job that ends (or is
// dropped) at once, or a queued one that starts at once, is still reported as it began.
struct CreatedJob {
  std::string id;
  JobStatus status = JobStatus::Processing;
};

// The prefix, 16 hex digits from 8 secure random bytes.
std::expected<std::string, std::string> rand_id(std::string_view prefix);

class JobTable : public std::enable_shared_from_this<JobTable> {
 public:
  static std::shared_ptr<JobTable> create(JobLimits limits = {}) {
    return std::shared_ptr<JobTable>(new JobTable(limits));
  }

  // Records a new job of `job_type` ("transcribe", "transcode", "person-matte") and starts `work` on a
  // task of its own that is never awaited, or, when `max_running` jobs are at work, queues it ("queued")
  // until one of them ends. Returns the job id and the status it was recorded with.
  std::expected<CreatedJob, std::string> create_job(std::string_view job_type, JobWork work);

  // The record's JSON text, serialized under the lock so the caller writes it after the lock is gone.
  std::optional<std::string> read(std::string_view id) const;
  // Marks the job cancelled and ends its work: running work is stopped (its program ended, which
  // frees its running slot), queued work is never started. False for an unknown id.
  bool cancel(std::string_view id);
  void report(std::string_view id, float progress, std::string_view message);
  // A cancelled job stays cancelled: the client has been told so, and a later end of the work does
  // not reverse it. From here on the record may be dropped.
  void finish(std::string_view id, const JobOutcome& outcome);

  // Only for inspection by tests and the route that reads records.
  std::optional<JobState> snapshot(std::string_view id) const;

  // The helper is ending: no job is created or started any more, queued ones fail, running ones are
  // stopped, and this waits until their work (and with it every program they started) has ended, or
  // at most `limit` when one is given. False when the limit passed first.
  bool shutdown(std::optional<std::chrono::milliseconds> limit = std::nullopt);

 private:
  struct Entry {
    JobState state;
    std::stop_source stop;
    bool ended = false;  // its work is over (or, cancelled while queued, never began)
  };
  struct QueuedJob {
    std::string id;
    JobWork work;
    std::stop_token stop;
  };
  struct EndedJob {
    std::chrono::steady_clock::time_point at;
    std::string id;
  };

  explicit JobTable(JobLimits limits) : limits_(limits) {}
  // Runs the job, then every queued one it finds, on a thread of its own.
  void start_worker(QueuedJob job);
  // The next queued job to run, marked "processing"; nothing when the queue is empty, and then the
  // caller's running slot is given up.
  std::optional<QueuedJob> take_next();
  // Under the lock: marks the record ended and drops ended records past the limits.
  void mark_ended(Entry& entry);
  void drop_expired();

  const JobLimits limits_;
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, Entry> jobs_;
  std::deque<QueuedJob> queue_;
  std::deque<EndedJob> ended_;  // in the order the jobs ended
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::condition_variable_any all_ended_;  // signalled when `running_` drops to zero
};

}  // namespace zamrel
