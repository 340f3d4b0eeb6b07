// Job records, their JSON form, ids and the five table operations.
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

std::expected<std::string, std::string> JobTable::create_job(std::string_view job_type, JobWork work) {
  const JobKind* kind = kind_of(job_type);
  if (!kind) return std::unexpected(std::string("unknown job type"));
  auto id = rand_id(kind->prefix);
  if (!id) return std::unexpected(id.error());

  JobState job;
  job.id = *id;
  job.job_type = std::string(kind->type);
  job.message = std::string(kind->initial_message);
  {
    std::unique_lock lock(mutex_);
    jobs_.emplace(*id, std::move(job));
  }

  try {
    spawn_detached([table = shared_from_this(), id = *id, work = std::move(work)] {
      JobReporter reporter(table, id);
      JobOutcome outcome;
      try {
        outcome = work(reporter);
      } catch (const std::exception& e) {
        // A job's failure stays in its record; it must never end the application.
        outcome = std::unexpected(std::string(e.what()));
      }
      table->finish(id, outcome);
    });
  } catch (const std::system_error& e) {
    // No thread for the work: the record must not stay "processing" for ever.
    finish(*id, std::unexpected(std::string("Failed to start job: ") + e.what()));
  }
  return *id;
}

std::optional<std::string> JobTable::read(std::string_view id) const {
  std::shared_lock lock(mutex_);
  auto it = jobs_.find(std::string(id));
  if (it == jobs_.end()) return std::nullopt;
  return job_state_json(it->second);
}

std::optional<JobState> JobTable::snapshot(std::string_view id) const {
  std::shared_lock lock(mutex_);
  auto it = jobs_.find(std::string(id));
  if (it == jobs_.end()) return std::nullopt;
  return it->second;
}

bool JobTable::cancel(std::string_view id) {
  std::unique_lock lock(mutex_);
  auto it = jobs_.find(std::string(id));
  if (it == jobs_.end()) return false;
  it->second.status = JobStatus::Cancelled;
  it->second.message = "Job cancelled by user";
  return true;
}

void JobTable::report(std::string_view id, float progress, std::string_view message) {
  std::unique_lock lock(mutex_);
  auto it = jobs_.find(std::string(id));
  if (it == jobs_.end()) return;
  it->second.progress = progress;
  it->second.message = std::string(message);
}

void JobTable::finish(std::string_view id, const JobOutcome& outcome) {
  std::unique_lock lock(mutex_);
  auto it = jobs_.find(std::string(id));
  if (it == jobs_.end()) return;
  JobState& job = it->second;
  if (job.status == JobStatus::Cancelled) return;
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

}  // namespace zamrel
