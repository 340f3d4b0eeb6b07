// The parallel chunked engine: probe, resume state, preallocation, workers, outcome, promotion.
#include "downloads/parallel-download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "downloads/chunk-manifest.h"
#include "downloads/download-errors.h"
#include "downloads/partial-file.h"
#include "downloads/progress-event.h"
#include "downloads/source-validator.h"
#include "runtime/task.h"

namespace zamrel {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMostProbeBodyBytes = 64 * 1024;

struct ParallelShared {
  std::string video_id;
  std::string url;
  std::filesystem::path partial_path;
  std::filesystem::path manifest_path;
  std::shared_ptr<const Client> client;
  DownloadTuning tuning;
  std::uint64_t total = 0;
  std::uint64_t chunk = kChunkBytes;
  std::uint64_t chunks = 0;
  // The probe's strong validator: every chunk answer must carry the same, so that the chunks of
  // one file all come from one version of the object.
  std::optional<std::string> validator;
  std::atomic<bool> source_changed{false};
  std::atomic<std::uint64_t> next_index{0};
  std::atomic<std::uint64_t> durable{0};
  // Bytes of chunks being fetched and not yet recorded.
  std::atomic<std::int64_t> in_flight{0};
  // Held by a worker for each write into the partial file (see ChunkFile).
  std::mutex write_mutex;
  std::mutex finished_mutex;
  std::set<std::uint64_t> finished;
  std::mutex error_mutex;
  std::optional<std::string> first_error;
  // Set when another program cut the partial file short while the workers ran: what was found.
  std::optional<std::string> cut_short;
  std::mutex progress_mutex;
  Clock::time_point last_progress;
  // When the next worker event may go out: pieces that arrive before it pass without the lock.
  std::atomic<Clock::time_point> progress_due;
  std::shared_ptr<std::atomic<bool>> cancel_flag;
};

ParallelManifest manifest_of(const ParallelShared& shared) {
  return ParallelManifest{1,
                          shared.video_id,
                          shared.total,
                          shared.chunk,
                          std::vector<std::uint64_t>(shared.finished.begin(), shared.finished.end()),
                          shared.validator};
}

double percent(std::uint64_t part, std::uint64_t total) {
  return total > 0 ? static_cast<double>(part) / static_cast<double>(total) * 100.0 : 0.0;
}

void send_progress(ParallelShared& shared, std::uint64_t durable) {
  std::int64_t in_flight = std::max<std::int64_t>(0, shared.in_flight.load());
  emit_download_progress({shared.video_id, std::min(percent(durable, shared.total), 100.0), durable, shared.total,
                          durable + static_cast<std::uint64_t>(in_flight)});
}

// At most one event per interval for the whole download, from whichever worker comes first.
void maybe_send_progress(ParallelShared& shared) {
  // Most pieces arrive long before the next event is due; they only glance at the clock.
  if (Clock::now() < shared.progress_due.load(std::memory_order_relaxed)) return;
  std::lock_guard lock(shared.progress_mutex);
  auto now = Clock::now();
  if (std::chrono::duration_cast<std::chrono::milliseconds>(now - shared.last_progress) <
      shared.tuning.progress_interval)
    return;
  shared.last_progress = now;
  shared.progress_due.store(now + shared.tuning.progress_interval, std::memory_order_relaxed);
  send_progress(shared, shared.durable.load());
}

void record_first_error(ParallelShared& shared, std::string text) {
  std::lock_guard lock(shared.error_mutex);
  if (!shared.first_error) shared.first_error = std::move(text);
  shared.cancel_flag->store(true, std::memory_order_release);
}

// Stops the workers as a first error does; whatever else failed, the file is not to be kept.
void record_cut_short(ParallelShared& shared, std::uint64_t on_disk) {
  std::string text = cut_short_text(on_disk, shared.total);
  std::lock_guard lock(shared.error_mutex);
  if (!shared.cut_short) shared.cut_short = text;
  if (!shared.first_error) shared.first_error = std::move(text);
  shared.cancel_flag->store(true, std::memory_order_release);
}

// Where the first range of the partial file that was never written begins, when that is before
// `total`. The file gets its length from ftruncate, which writes nothing, and every chunk is written
// whole, so in a file whose every chunk is in, a hole is a range that another program cut away and
// a later write extended again with zeros. A file system that keeps no holes reports none.
std::optional<std::uint64_t> hole_before(int fd, std::uint64_t total) {
  const auto hole = first_hole(fd);
  if (!hole || *hole >= total) return std::nullopt;
  return hole;
}

// Takes the next chunk that no run has listed yet; nothing when this worker is to stop.
std::optional<std::uint64_t> claim_next_chunk(ParallelShared& shared, std::stop_token stop) {
  for (;;) {
    if (shared.cancel_flag->load(std::memory_order_acquire) || stop.stop_requested()) return std::nullopt;
    {
      std::lock_guard lock(shared.error_mutex);
      if (shared.first_error) return std::nullopt;
    }
    const std::uint64_t index = shared.next_index.fetch_add(1);
    if (index >= shared.chunks) return std::nullopt;
    {
      std::lock_guard lock(shared.finished_mutex);
      if (shared.finished.contains(index)) continue;
    }
    return index;
  }
}

// The chunk's data is synced; only now may the manifest vouch for it.
void list_chunk(ParallelShared& shared, std::uint64_t index, std::uint64_t length) {
  {
    // Insert and save under one lock: the saves share one temporary file, and the save that lands
    // last must hold every chunk listed so far.
    std::lock_guard lock(shared.finished_mutex);
    shared.finished.insert(index);
    // A failed save is dropped on purpose: the previous manifest stays, the download goes on, and
    // the next chunk's save writes the full set again.
    (void)save_parallel_manifest(shared.manifest_path, manifest_of(shared));
  }
  shared.durable.fetch_add(length);
  shared.in_flight.fetch_sub(static_cast<std::int64_t>(length));
  maybe_send_progress(shared);
}

// Fetches, syncs and lists one chunk through the worker's `buffer`. False when this worker is to stop.
bool complete_chunk(ParallelShared& shared, std::uint64_t index, std::stop_token stop, std::string& buffer) {
  const std::uint64_t first = index * shared.chunk;
  const std::uint64_t length = chunk_length(index, shared.total, shared.chunk);
  // Pieces go to the chunk's own range of the partial file a buffer at a time; until the chunk is
  // synced and listed, that range counts for nothing, so a dropped or cancelled fetch leaves
  // only bytes that the next run fetches again (and loses the ones still in the buffer).
  auto file = ChunkFile::open(shared.partial_path, buffer, shared.write_mutex);
  if (!file) {
    record_first_error(shared, file.error());
    return false;
  }
  auto fetched = download_chunk_range(
      *shared.client, shared.url, first, first + length - 1, shared.total, shared.validator, stop, shared.tuning,
      [&](std::int64_t delta) {
        shared.in_flight.fetch_add(delta);
        if (delta > 0) maybe_send_progress(shared);
      },
      *file);
  if (stop.stop_requested()) return false;  // paused: nothing more from this worker
  if (!fetched) {
    if (fetched.error().source_changed) shared.source_changed = true;
    record_first_error(shared, fetched.error().write_failure || fetched.error().source_changed
                                   ? fetched.error().text
                                   : fmt::format("chunk {} failed: {}", index, fetched.error().text));
    return false;
  }
  if (shared.cancel_flag->load(std::memory_order_acquire)) {
    shared.in_flight.fetch_sub(static_cast<std::int64_t>(length));
    return false;
  }
  if (auto synced = file->sync(); !synced) {
    shared.in_flight.fetch_sub(static_cast<std::int64_t>(length));
    record_first_error(shared, synced.error());
    return false;
  }
  // A file shorter than the length it was given has been cut behind the engine's back: a write past
  // the cut extends it again with zeros where chunks were, so nothing of it may count any more.
  auto on_disk = file->length();
  if (!on_disk || *on_disk < shared.total) {
    shared.in_flight.fetch_sub(static_cast<std::int64_t>(length));
    if (on_disk) record_cut_short(shared, *on_disk);
    else record_first_error(shared, on_disk.error());
    return false;
  }
  list_chunk(shared, index, length);
  return true;
}

void run_worker(ParallelShared& shared, std::stop_token stop) {
  // One buffer per worker, reused for every chunk it fetches.
  std::string buffer;
  buffer.reserve(kWorkerBufferBytes);
  while (auto index = claim_next_chunk(shared, stop)) {
    if (!complete_chunk(shared, *index, stop, buffer)) return;
  }
}

struct Probe {
  long status = 0;
  std::optional<std::uint64_t> total;
  std::optional<std::string> validator;
  std::optional<std::string> error;
};

Probe range_probe(const Client& client, const std::string& url, std::stop_token stop) {
  Request request;
  request.url = url;
  request.headers = {{"Accept-Encoding", "identity"}, {"Range", "bytes=0-0"}};
  request.stop = stop;
  long status = 0;
  std::optional<std::string> content_range;
  std::optional<std::string> validator;
  std::size_t body_bytes = 0;
  bool headed = false;
  Handlers handlers;
  handlers.on_head = [&](const ResponseHead& head) {
    headed = true;
    status = head.status;
    content_range = head.header("Content-Range");
    validator = strong_validator(head);
    return status == 206;  // a full answer's body is not read
  };
  handlers.on_body = [&](std::string_view piece) {
    body_bytes += piece.size();
    return body_bytes <= kMostProbeBodyBytes;
  };
  auto head = client.send(request, handlers);
  if (!headed) return {0, std::nullopt, std::nullopt, head ? std::string("no response") : head.error().message};
  // A missing object, a refused or expired link, a failing server: the single-stream engine would
  // meet the same answer, so the status is reported instead of a reason to switch engines. (416
  // to the first byte is an empty object, which the single-stream engine reports itself.)
  if (status >= 400 && status != 416)
    return {status, std::nullopt, std::nullopt, fmt::format("Server returned {}", status_text(status))};
  if (status != 206)
    return {status, std::nullopt, std::nullopt,
            "RANGE_UNSUPPORTED: server does not honor Range requests — use single-stream download"};
  std::optional<ContentRange> range;
  if (content_range && is_plain_header_text(*content_range)) range = parse_content_range(*content_range);
  if (!range || !range->total)
    return {status, std::nullopt, std::nullopt,
            "RANGE_UNSUPPORTED: server omitted the total size — use single-stream download"};
  // A failure while reading the probe's one byte is of no consequence.
  return {status, *range->total, std::move(validator), std::nullopt};
}

// How one attempt at a chunk failed, and whether another attempt may mend it.
struct AttemptFailure {
  ChunkFailure failure;
  bool retry = true;
};

// One GET of a chunk's range: the answer's head is checked, and the body goes to its place in the
// partial file through the worker's buffer, written out whole once the last byte is in.
struct ChunkAttempt {
  ChunkFile& file;
  const std::function<void(std::int64_t)>& on_bytes;
  const std::optional<std::string>& validator;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t total = 0;
  std::uint64_t expected = 0;
  std::optional<std::string> failure;
  std::optional<std::string> write_failure;
  bool source_changed = false;
  std::uint64_t received = 0;

  std::expected<void, AttemptFailure> run(const Client& client, const std::string& url, std::stop_token stop);
  bool on_head(const ResponseHead& head);
  bool on_body(std::string_view piece);
};

std::expected<void, AttemptFailure> ChunkAttempt::run(const Client& client, const std::string& url,
                                                      std::stop_token stop) {
  Request request;
  request.url = url;
  request.headers = {{"Accept-Encoding", "identity"}, {"Range", fmt::format("bytes={}-{}", first, last)}};
  request.stop = stop;
  Handlers handlers;
  handlers.on_head = [this](const ResponseHead& head) { return on_head(head); };
  handlers.on_body = [this](std::string_view piece) { return on_body(piece); };
  file.restart(first);
  auto head = client.send(request, handlers);
  if (head && !failure && !write_failure && received == expected) {
    auto written = file.flush();
    if (written) return {};
    write_failure = written.error();
  }
  // The attempt's bytes count for nothing: the next attempt writes the whole range again.
  on_bytes(-static_cast<std::int64_t>(received));
  // A disk that refused a write will refuse the next attempt's too, and an abort is a pause.
  if (write_failure) return std::unexpected(AttemptFailure{{*write_failure, true}, false});
  // Another version of the object will not turn back into this one on a retry.
  if (source_changed) return std::unexpected(AttemptFailure{{*failure, false, true}, false});
  if (failure) return std::unexpected(AttemptFailure{{*failure}});
  if (!head) {
    const bool aborted = head.error().kind == ErrorKind::Aborted;
    return std::unexpected(AttemptFailure{{head.error().message}, !aborted});
  }
  return std::unexpected(
      AttemptFailure{{fmt::format("chunk {}-{} short read: got {} of {} bytes", first, last, received, expected)}});
}

bool ChunkAttempt::on_head(const ResponseHead& head) {
  if (head.status != 206) {
    failure = fmt::format("chunk {}-{} returned {}", first, last, status_text(head.status));
    return false;
  }
  auto value = head.header("Content-Range");
  std::optional<ContentRange> range;
  if (value && is_plain_header_text(*value)) range = parse_content_range(*value);
  // Bytes of another range, or of an object of another size, must never land at this offset.
  if (!range || range->start != first || range->end != last || (range->total && *range->total != total)) {
    failure = fmt::format("chunk {}-{} returned the wrong range: {}", first, last,
                          value && is_plain_header_text(*value) ? *value : std::string("no valid Content-Range"));
    return false;
  }
  if (strong_validator(head) != validator) {
    source_changed = true;
    failure = source_replaced_text();
    return false;
  }
  return true;
}

bool ChunkAttempt::on_body(std::string_view piece) {
  // Nothing is written past the chunk's own bytes; a longer body is a short read's twin.
  if (piece.size() > expected - received) {
    failure = fmt::format("chunk {}-{} short read: got {} of {} bytes", first, last, received + piece.size(), expected);
    return false;
  }
  if (auto written = file.append(piece); !written) {
    write_failure = written.error();
    return false;
  }
  received += piece.size();
  on_bytes(static_cast<std::int64_t>(piece.size()));
  return true;
}

std::string source_changed_by_length(std::uint64_t total, std::uint64_t length) {
  return fmt::format(
      "SOURCE_CHANGED: server reports {} bytes but the partial file holds {} bytes (object replaced?) — partial "
      "discarded, restart the download",
      total, length);
}

void discard_partial_files(const EngineInput& input) {
  remove_file_entry(input.partial_path);
  remove_file_entry(input.manifest_path);
  remove_validator_sidecar(input.partial_path);
}

// A partial file of another object is discarded. Answers the error text when it was.
std::optional<std::string> discard_changed_source(const EngineInput& input, const EntryState& existing,
                                                  std::uint64_t total) {
  if (existing.exists && input.expected_size != 0 && input.expected_size != total) {
    discard_partial_files(input);
    return fmt::format(
        "SOURCE_CHANGED: server reports {} bytes but previous runs saw {} bytes — partial discarded, restart the "
        "download",
        total, input.expected_size);
  }
  // More bytes than the object has cannot be a prefix of it.
  if (existing.exists && existing.regular && existing.size > total) {
    discard_partial_files(input);
    return source_changed_by_length(total, existing.size);
  }
  return std::nullopt;
}

// No usable manifest: only a file written from its start without gaps may count, and a file as
// long as the object (a preallocated one whose manifest was lost) proves nothing. A tail past
// the last whole chunk is cut off.
std::expected<std::set<std::uint64_t>, std::string> gapless_prefix_chunks(const std::filesystem::path& partial,
                                                                          std::uint64_t length, std::uint64_t total) {
  const std::uint64_t chunk = kChunkBytes;
  std::set<std::uint64_t> finished;
  if (length >= total) {
    remove_file_entry(partial);
  } else if (length >= chunk) {
    const std::uint64_t whole = std::min(chunk_count(total, chunk), length / chunk);
    for (std::uint64_t i = 0; i < whole; ++i) finished.insert(i);
    if (whole * chunk < length) {
      auto fd = open_partial_file(partial, O_WRONLY);
      if (!fd) return std::unexpected(map_download_io_error("Failed to open partial download", fd.error()));
      if (::ftruncate(fd->get(), static_cast<off_t>(whole * chunk)) != 0)
        return std::unexpected(map_download_io_error("Failed to trim partial download", errno));
    }
  } else if (length > 0) {
    remove_file_entry(partial);
  }
  return finished;
}

// What an earlier run left: the chunks that count as durable, every one of them of the probed version.
struct ResumeState {
  std::set<std::uint64_t> finished;
};

// The chunks of a manifest that the partial file still holds: a file cut short behind the engine's
// back has lost the data of the chunks past its end, whatever the manifest lists.
std::set<std::uint64_t> chunks_within(const std::vector<std::uint64_t>& listed, std::uint64_t length,
                                      std::uint64_t total) {
  std::set<std::uint64_t> held;
  for (std::uint64_t index : listed) {
    const std::uint64_t end = index * kChunkBytes + chunk_length(index, total, kChunkBytes);
    if (end <= length) held.insert(index);
  }
  return held;
}

// The chunks an earlier run left durable: the manifest's list, else what the file's length proves
// of a single-stream partial file whose version of the object was recorded beside it. Bytes of
// another version are discarded (SOURCE_CHANGED); bytes of an unknown one (no validator recorded,
// or none served now) are not resumed: the download starts from byte 0.
std::expected<ResumeState, std::string> resumed_chunks(const EngineInput& input, const EntryState& existing,
                                                       const Probe& probe) {
  const std::uint64_t total = *probe.total;
  ResumeState state;
  if (!existing.exists) return state;
  // A pipe, socket, device or folder at the partial name is not ours to remove: the open says what
  // it is, as it does for the single-stream engine. A symlink is only a name and goes like a stale file.
  std::error_code ignored;
  if (!existing.regular && !std::filesystem::is_symlink(input.partial_path, ignored)) {
    if (auto fd = open_partial_file(input.partial_path, O_RDONLY); !fd)
      return std::unexpected(map_download_io_error("Failed to open partial download", fd.error()));
  }
  auto replaced = [&] {
    discard_partial_files(input);
    return std::unexpected(source_replaced_text());
  };
  if (auto manifest = load_parallel_manifest(input.manifest_path, input.video_id, total, kChunkBytes)) {
    // A manifest without a validator (written before validators were kept, or for a source that
    // sends none) cannot tell its chunks from those of a replacement of the same size.
    if (!manifest->validator) {
      discard_partial_files(input);
      return state;
    }
    if (manifest->validator != probe.validator) return replaced();
    state.finished = chunks_within(manifest->completed, existing.regular ? existing.size : 0, total);
    return state;
  }
  const std::optional<std::string> recorded = load_validator_sidecar(input.partial_path);
  if (!recorded) {
    discard_partial_files(input);
    return state;
  }
  if (recorded != probe.validator) return replaced();
  auto counted = gapless_prefix_chunks(input.partial_path, existing.size, total);
  if (!counted) return std::unexpected(counted.error());
  remove_file_entry(input.manifest_path);
  state.finished = std::move(*counted);
  return state;
}

// A finished download of a recorded version at the target that the probe shows is still served,
// at its size: nothing to fetch, and nothing at the target is touched.
bool target_confirmed(const EngineInput& input, const Probe& probe) {
  return input.finished_target && answer_confirms_target(*input.finished_target, probe.status, probe.validator,
                                                         probe.total, input.expected_size);
}

// The partial file's length, and where it was cut short behind the engine's back when it was:
// its length when that is below the total, else the start of a range in it that was never written.
struct PartialLength {
  std::uint64_t size = 0;
  std::optional<std::uint64_t> cut_at;
};

std::expected<PartialLength, std::string> inspect_partial(const std::filesystem::path& partial, std::uint64_t total) {
  auto fd = open_partial_file(partial, O_RDONLY);
  if (!fd) return std::unexpected(map_download_io_error("Failed to read file metadata", fd.error()));
  struct stat info {};
  if (::fstat(fd->get(), &info) != 0)
    return std::unexpected(map_download_io_error("Failed to read file metadata", errno));
  PartialLength length{static_cast<std::uint64_t>(info.st_size), std::nullopt};
  length.cut_at = length.size < total ? std::optional(length.size) : hole_before(fd->get(), total);
  return length;
}

// An earlier run that listed every chunk but did not promote: promoted now, nothing fetched. A file
// that was cut short since is discarded, and `finished` emptied: the download starts from byte 0.
std::optional<CommandResult> promote_if_whole(const EngineInput& input, std::uint64_t total,
                                              std::set<std::uint64_t>& finished,
                                              const std::optional<std::string>& version) {
  EntryState existing = entry_state(input.partial_path);
  if (!(existing.exists && existing.regular && existing.size == total &&
        finished.size() == chunk_count(total, kChunkBytes)))
    return std::nullopt;
  if (auto length = inspect_partial(input.partial_path, total); !length || length->cut_at) {
    if (length) {
      discard_partial_files(input);
      finished.clear();
    }
    return std::nullopt;
  }
  if (auto promoted = promote_download(input.partial_path, input.local_path, version); !promoted)
    return CommandResult(std::unexpected(promoted.error()));
  remove_file_entry(input.manifest_path);
  return CommandResult(completed_result(total, total));
}

// The partial file at the object's full length, so that every worker writes inside it.
std::expected<void, std::string> preallocate_partial(const std::filesystem::path& partial, std::uint64_t total) {
  auto fd = open_partial_file(partial, O_WRONLY | O_CREAT, 0666);
  if (!fd) return std::unexpected(map_download_io_error("Failed to open partial download", fd.error()));
  if (::ftruncate(fd->get(), static_cast<off_t>(total)) != 0)
    return std::unexpected(map_download_io_error("Failed to preallocate download file", errno));
  ::fsync(fd->get());
  return {};
}

std::shared_ptr<ParallelShared> make_shared_state(const EngineInput& input, std::shared_ptr<const Client> client,
                                                  const DownloadTuning& tuning, std::uint64_t total,
                                                  std::optional<std::string> validator,
                                                  std::set<std::uint64_t> finished) {
  auto shared = std::make_shared<ParallelShared>();
  shared->video_id = input.video_id;
  shared->url = input.url;
  shared->partial_path = input.partial_path;
  shared->manifest_path = input.manifest_path;
  shared->client = std::move(client);
  shared->tuning = tuning;
  shared->total = total;
  shared->chunk = kChunkBytes;
  shared->chunks = chunk_count(total, kChunkBytes);
  shared->validator = std::move(validator);
  shared->finished = std::move(finished);
  shared->durable = durable_bytes(shared->finished, total, kChunkBytes);
  shared->last_progress = Clock::now();
  shared->progress_due = shared->last_progress + tuning.progress_interval;
  shared->cancel_flag = input.cancel_flag;
  return shared;
}

void run_workers(const EngineInput& input, const std::shared_ptr<ParallelShared>& shared) {
  // Workers stop with the orchestrator: a pause aborts this task, and no worker of this run may
  // write beside the next one, so they are joined before the command answers.
  const std::uint64_t workers = worker_count(input.num_workers, shared->chunks);
  std::stop_source worker_stop;
  std::stop_callback forward(input.abort, [&] { worker_stop.request_stop(); });
  std::vector<std::thread> threads;
  threads.reserve(workers);
  for (std::uint64_t i = 0; i < workers; ++i) {
    threads.emplace_back([shared, token = worker_stop.get_token()] {
      try {
        run_worker(*shared, token);
      } catch (...) {
        // A worker that fails this way is not restarted; the outcome counts its chunk as missing.
      }
    });
  }
  for (auto& thread : threads) thread.join();
}

// A partial file found cut short behind the engine's back, with the text a download that gives up
// on it fails with.
struct CutShort {
  std::string text;
};
// The outcome of one run of the workers, or a cut partial file (never promoted).
using RunOutcome = std::expected<CommandResult, CutShort>;

// Every chunk is synced and listed; the file is checked once more before it is promoted (its
// length, and that no range of it lost its bytes to a cut), and the manifest goes only after the
// promotion, so a failed promotion still resumes.
RunOutcome promote_finished(const EngineInput& input, std::uint64_t total, const std::optional<std::string>& version) {
  auto length = inspect_partial(input.partial_path, total);
  if (!length) return CommandResult(std::unexpected(length.error()));
  if (length->cut_at) return std::unexpected(CutShort{cut_short_text(*length->cut_at, total)});
  if (length->size != total) return CommandResult(std::unexpected(size_mismatch_text(total, length->size)));
  emit_download_progress({input.video_id, 100.0, total, total, total});
  if (auto promoted = promote_download(input.partial_path, input.local_path, version); !promoted)
    return CommandResult(std::unexpected(promoted.error()));
  remove_file_entry(input.manifest_path);
  return CommandResult(completed_result(total, total));
}

// Every worker has ended: the first error, a pause, missing chunks, a file cut short, or the
// finished file promoted.
RunOutcome settle_workers_outcome(const EngineInput& input, ParallelShared& shared,
                                  const std::optional<std::string>& version) {
  std::optional<std::string> first_error;
  std::optional<std::string> cut_short;
  {
    std::lock_guard lock(shared.error_mutex);
    first_error = shared.first_error;
    cut_short = shared.cut_short;
  }
  if (shared.source_changed) {
    // Every worker has ended, so nothing writes into the file any more.
    discard_partial_files(input);
    return CommandResult(std::unexpected(source_replaced_text()));
  }
  if (cut_short) return std::unexpected(CutShort{std::move(*cut_short)});
  if (first_error) return CommandResult(std::unexpected(*first_error));
  if (input.cancel_flag->load(std::memory_order_acquire)) return CommandResult(paused_result());
  std::size_t done;
  {
    std::lock_guard lock(shared.finished_mutex);
    done = shared.finished.size();
  }
  if (done != shared.chunks)
    return CommandResult(std::unexpected(fmt::format(
        "Parallel download incomplete: {}/{} chunks durable — will resume automatically", done, shared.chunks)));
  return promote_finished(input, shared.total, version);
}

}  // namespace

std::uint64_t worker_count(std::optional<std::uint64_t> wanted, std::uint64_t chunks) {
  if (wanted && *wanted == 0) return 1;
  return std::min({wanted.value_or(kMostWorkers), std::max<std::uint64_t>(chunks, 1), kMostWorkers});
}

std::expected<ChunkFile, std::string> ChunkFile::open(const std::filesystem::path& partial, std::string& buffer,
                                                      std::mutex& write_mutex) {
  buffer.clear();
  auto fd = open_partial_file(partial, O_WRONLY);
  if (!fd) return std::unexpected(map_download_io_error("Failed to open partial download", fd.error()));
  return ChunkFile(std::move(*fd), buffer, write_mutex);
}

void ChunkFile::restart(std::uint64_t offset) {
  buffer_->clear();
  offset_ = offset;
}

std::expected<void, std::string> ChunkFile::append(std::string_view piece) {
  if (buffer_->size() + piece.size() > kWorkerBufferBytes) {
    if (auto written = flush(); !written) return written;
  }
  if (piece.size() >= kWorkerBufferBytes) {
    // Larger than the buffer: written as it is, after what the buffer held.
    auto written = write_at(offset_, piece);
    if (written) offset_ += piece.size();
    return written;
  }
  buffer_->append(piece);
  return {};
}

std::expected<void, std::string> ChunkFile::flush() {
  if (buffer_->empty()) return {};
  auto written = write_at(offset_, *buffer_);
  if (!written) return written;
  offset_ += buffer_->size();
  buffer_->clear();
  return {};
}

std::expected<void, std::string> ChunkFile::write_at(std::uint64_t offset, std::string_view bytes) const {
  const std::uint64_t start = offset;
  {
    std::lock_guard lock(*write_mutex_);
    while (!bytes.empty()) {
      ssize_t n = ::pwrite(fd_.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(map_download_io_error("Failed to write download chunk", errno));
      if (n == 0) return std::unexpected(map_download_io_error("Failed to write download chunk", write_zero_error()));
      bytes.remove_prefix(static_cast<std::size_t>(n));
      offset += static_cast<std::uint64_t>(n);
    }
  }
  // Starts writing these bytes out now, without waiting for it, so that the sync at the chunk's end
  // finds little left to write. A failure here is the sync's to report.
  ::sync_file_range(fd_.get(), static_cast<off_t>(start), static_cast<off_t>(offset - start), SYNC_FILE_RANGE_WRITE);
  return {};
}

std::expected<void, std::string> ChunkFile::sync() const {
  if (::fsync(fd_.get()) != 0) return std::unexpected(map_download_io_error("Failed to sync download chunk", errno));
  return {};
}

std::expected<std::uint64_t, std::string> ChunkFile::length() const {
  struct stat info {};
  if (::fstat(fd_.get(), &info) != 0)
    return std::unexpected(map_download_io_error("Failed to read file metadata", errno));
  return static_cast<std::uint64_t>(info.st_size);
}

std::expected<void, ChunkFailure> download_chunk_range(const Client& client, const std::string& url,
                                                       std::uint64_t first, std::uint64_t last, std::uint64_t total,
                                                       const std::optional<std::string>& validator,
                                                       std::stop_token stop, const DownloadTuning& tuning,
                                                       const std::function<void(std::int64_t)>& on_bytes,
                                                       ChunkFile& file) {
  std::string last_error;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    if (attempt > 1) {
      auto wait = attempt == 2 ? tuning.retry_wait_second : tuning.retry_wait_third;
      if (!sleep_for(stop, wait)) return std::unexpected(ChunkFailure{"aborted"});
    }
    ChunkAttempt fetch{file, on_bytes, validator, first, last, total, last - first + 1};
    auto fetched = fetch.run(client, url, stop);
    if (fetched) return {};
    if (!fetched.error().retry) return std::unexpected(std::move(fetched.error().failure));
    last_error = std::move(fetched.error().failure.text);
  }
  return std::unexpected(ChunkFailure{last_error});
}

CommandResult run_parallel_engine(const EngineInput& input) {
  auto client = download_client();
  // Not an error of this download but of the process: the task ends abnormally, and the frame
  // reports it as a failed task ("download task failed: …"), as for any other fault inside it.
  if (!client) throw std::runtime_error("Failed to create download HTTP client");
  const DownloadTuning tuning = download_tuning();

  Probe probe = range_probe(**client, input.url, input.abort);
  if (input.abort.stop_requested()) return paused_result();
  if (probe.error) return std::unexpected(*probe.error);
  const std::uint64_t total = *probe.total;
  if (target_confirmed(input, probe)) return confirmed_result(total);

  const EntryState existing = entry_state(input.partial_path);
  if (auto changed = discard_changed_source(input, existing, total)) return std::unexpected(*changed);
  // An object larger than the web service says it is never gets its room on disk.
  if (input.expected_size != 0 && total > input.expected_size)
    return std::unexpected(size_mismatch_text(input.expected_size, total));
  auto resumed = resumed_chunks(input, existing, probe);
  if (!resumed) return std::unexpected(resumed.error());
  // From here the manifest keeps the object's validator; a single-stream sidecar has served.
  remove_validator_sidecar(input.partial_path);
  // Every chunk kept is of the probed version; without a validator nothing was kept.
  const std::optional<std::string>& version = probe.validator;
  if (auto whole = promote_if_whole(input, total, resumed->finished, version)) return std::move(*whole);

  // A partial file cut short by another program while the workers ran is discarded, and the
  // download starts once more from byte 0; cut again, it fails.
  for (int run = 1;; ++run) {
    if (auto allocated = preallocate_partial(input.partial_path, total); !allocated)
      return std::unexpected(allocated.error());

    auto shared = make_shared_state(input, *client, tuning, total, probe.validator, std::move(resumed->finished));
    // Saved before any worker starts, so that the partial file, now at the object's full length,
    // always has a manifest beside it that says which of its chunks count.
    {
      std::lock_guard lock(shared->finished_mutex);
      (void)save_parallel_manifest(input.manifest_path, manifest_of(*shared));
    }
    send_progress(*shared, shared->durable.load());

    run_workers(input, shared);
    if (input.abort.stop_requested()) return paused_result();
    RunOutcome outcome = settle_workers_outcome(input, *shared, version);
    if (outcome) return std::move(*outcome);
    // Every worker has ended, so nothing writes into the file any more.
    discard_partial_files(input);
    if (run > 1) return std::unexpected(outcome.error().text);
    // The cut stopped the workers through the cancel flag; a pause also stops the task itself.
    if (input.abort.stop_requested()) return paused_result();
    input.cancel_flag->store(false, std::memory_order_release);
    resumed->finished.clear();
  }
}

}  // namespace zamrel
