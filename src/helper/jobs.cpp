// Job records, their JSON form, ids, the five table operations, the queue of jobs waiting for a
// running slot, stopping a job's work on cancel or shutdown, and the dropping of old ended records.
#include "helper/jobs.h"

#include <array>
#include <mutex>
#include <system_error>

#include "helper/helper-text.h"
#include "runtime/task.h"

namespace zamrel {
namespace {

struct JobKind {
  std::string_view type;
  std::string_view prefix;
  std::string_view initial_message;
};

constexpr std::array<JobKind, 3> kJobKinds{{
    {"transcribe", "tx-", "Queued transcription"},
    {"transcode", "tc-", "Starting hardware transcode"},
    {"person-matte", "pm-", "Starting person segmentation"},
}};

const JobKind* kind_of(std::string_view type) {
  for (const auto& kind : kJobKinds)
    if (kind.type == type) return &kind;
  return nullptr;
}

}  // namespace

std::string_view job_status_text(JobStatus status) {
  switch (status) {
    case JobStatus::Queued: return "queued";
    case JobStatus::Processing: return "processing";
    case JobStatus::Completed: return "completed";
    case JobStatus::Failed: return "failed";
    case JobStatus::Cancelled: return "cancelled";
  }
  return "processing";
}

std::string job_state_json(const JobState& job) {
  using nlohmann::json;
  // Texts from outside programs may carry stray bytes; they are replaced rather than failing the reply.
  auto text = [](const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); };
  std::string out = "{\"id\":" + text(job.id);
  out += ",\"job_type\":" + text(job.job_type);
  out += ",\"status\":" + text(job_status_text(job.status));
  // Widened to double: nlohmann writes integral doubles with ".0", as the client expects.
  out += ",\"progress\":" + text(static_cast<double>(job.progress));
  out += ",\"message\":" + text(job.message);
  out += ",\"result\":" + (job.result ? text(*job.result) : std::string("null"));
  out += ",\"error\":" + (job.error ? text(*job.error) : std::string("null"));
  out += "}";
  return out;
}

void JobReporter::operator()(float progress, std::string_view message) const { table_->report(id_, progress, message); }

std::expected<std::string, std::string> rand_id(std::string_view prefix) {
  auto digits = random_hex(8);
  if (!digits) return std::unexpected(digits.error());
  return std::string(prefix) + *digits;
}

std::expected<CreatedJob, std::string> JobTable::create_job(std::string_view job_type, JobWork work) {
  const JobKind* kind = kind_of(job_type);
  if (!kind) return std::unexpected(std::string("unknown job type"));
  auto id = rand_id(kind->prefix);
  if (!id) return std::unexpected(id.error());

  JobState job;
  job.id = *id;
  job.job_type = std::string(kind->type);
  job.message = std::string(kind->initial_message);
  bool start_now = false;
  std::stop_token stop;
  {
    std::unique_lock lock(mutex_);
    if (stopping_) return std::unexpected(std::string("Helper is stopping"));
    drop_expired();
    start_now = running_ < limits_.max_running;
    if (start_now) {
      ++running_;
    } else {
      job.status = JobStatus::Queued;
    }
    auto entry = jobs_.emplace(*id, Entry{std::move(job)}).first;
    stop = entry->second.stop.get_token();
    if (!start_now) queue_.push_back(QueuedJob{*id, std::move(work), stop});
  }
  if (start_now) start_worker(QueuedJob{*id, std::move(work), stop});
  return CreatedJob{*id, start_now ? JobStatus::Processing : JobStatus::Queued};
}

void JobTable::start_worker(QueuedJob job) {
  while (true) {
    const std::string id = job.id;
    try {
      // The thread keeps its running slot for the queued jobs after this one, so the number of jobs at
      // work never passes the limit and a queued job starts as soon as one ends.
      spawn_detached([table = shared_from_this(), job = std::move(job)]() mutable {
        std::optional<QueuedJob> current = std::move(job);
        while (current) {
          JobReporter reporter(table, current->id);
          JobOutcome outcome;
          try {
            outcome = current->work(reporter, JobStop{current->stop, table->limits_.stop_grace});
          } catch (const std::exception& e) {
            // A job's failure stays in its record; it must never end the application.
            outcome = std::unexpected(std::string(e.what()));
          }
          table->finish(current->id, outcome);
          current = table->take_next();
        }
      });
      return;
    } catch (const std::system_error& e) {
      // No thread for the work: the record must not stay "processing" for ever, nor the queue stall.
      finish(id, std::unexpected(std::string("Failed to start job: ") + e.what()));
      auto next = take_next();
      if (!next) return;
      job = std::move(*next);
    }
  }
}

std::optional<JobTable::QueuedJob> JobTable::take_next() {
  std::unique_lock lock(mutex_);
  while (!queue_.empty()) {
    QueuedJob next = std::move(queue_.front());
    queue_.pop_front();
    auto it = jobs_.find(next.id);
    if (it == jobs_.end()) continue;
    // The client was told "cancelled" before the work began: it is never started.
    if (it->second.state.status == JobStatus::Cancelled) {
      mark_ended(it->second);
      continue;
    }
    it->second.state.status = JobStatus::Processing;
    return next;
  }
  if (--running_ == 0) all_ended_.notify_all();
  return std::nullopt;
}

void JobTable::mark_ended(Entry& entry) {
  if (entry.ended) return;
  entry.ended = true;
  ended_.push_back(EndedJob{std::chrono::steady_clock::now(), entry.state.id});
  drop_expired();
}

void JobTable::drop_expired() {
  // Only ended records are listed here, so a job at work or waiting for its turn is never dropped.
  const auto now = std::chrono::steady_clock::now();
  while (!ended_.empty() && (ended_.size() > limits_.max_ended || now - ended_.front().at >= limits_.ended_retention)) {
    jobs_.erase(ended_.front().id);
    ended_.pop_front();
  }
}

std::optional<std::string> JobTable::read(std::string_view id) const {
  std::shared_lock lock(mutex_);
  auto it = jobs_.find(std::string(id));
  if (it == jobs_.end()) return std::nullopt;
  return job_state_json(it->second.state);
}

std::optional<JobState> JobTable::snapshot(std::string_view id) const {
  std::shared_lock lock(mutex_);
  auto it = jobs_.find(std::string(id));
  if (it == jobs_.end()) return std::nullopt;
  return it->second.state;
}

bool JobTable::cancel(std::string_view id) {
  std::unique_lock lock(mutex_);
  auto it = jobs_.find(std::string(id));
  if (it == jobs_.end()) return false;
  it->second.state.status = JobStatus::Cancelled;
  it->second.state.message = "Job cancelled by user";
  // A cancelled job must not hold its running slot, nor leave its program running, until the
  // program happens to end by itself (an input that never delivers would keep it for ever).
  it->second.stop.request_stop();
  return true;
}

void JobTable::report(std::string_view id, float progress, std::string_view message) {
  std::unique_lock lock(mutex_);
  auto it = jobs_.find(std::string(id));
  if (it == jobs_.end()) return;
  it->second.state.progress = progress;
  it->second.state.message = std::string(message);
}

void JobTable::finish(std::string_view id, const JobOutcome& outcome) {
  std::unique_lock lock(mutex_);
  auto it = jobs_.find(std::string(id));
  if (it == jobs_.end()) return;
  JobState& job = it->second.state;
  if (job.status != JobStatus::Cancelled) {
    if (outcome) {
      job.status = JobStatus::Completed;
      job.progress = 100.0f;
      job.result = outcome->result;
      if (outcome->message) job.message = *outcome->message;
    } else {
      job.status = JobStatus::Failed;
      job.error = outcome.error();
    }
  }
  mark_ended(it->second);
}

bool JobTable::shutdown(std::optional<std::chrono::milliseconds> limit) {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  for (const QueuedJob& queued : queue_) {
    auto it = jobs_.find(queued.id);
    if (it == jobs_.end()) continue;
    if (it->second.state.status != JobStatus::Cancelled) {
      it->second.state.status = JobStatus::Failed;
      it->second.state.error = "Helper stopped before the job started";
    }
    mark_ended(it->second);
  }
  queue_.clear();
  for (auto& [id, entry] : jobs_)
    if (!entry.ended) entry.stop.request_stop();
  // The programs of the jobs would otherwise outlive the helper, orphaned and still at work.
  const auto all_ended = [this] { return running_ == 0; };
  if (!limit) {
    all_ended_.wait(lock, all_ended);
    return true;
  }
  return all_ended_.wait_for(lock, *limit, all_ended);
}

}  // namespace zamrel
