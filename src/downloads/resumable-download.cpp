// The single-stream resumable engine.
#include "downloads/resumable-download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "downloads/download-errors.h"
#include "downloads/partial-file.h"
#include "downloads/progress-event.h"
#include "downloads/source-validator.h"
#include "runtime/fd-io.h"

namespace zamrel {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kFlushEveryBytes = 67'108'864;  // 64 MiB
constexpr std::size_t kWriteBufferBytes = 1 << 20;
// Full buffers waiting for the writing thread; the receiving side waits when this many are queued.
constexpr std::size_t kQueuedBuffers = 3;

// Appends to the partial file through buffers that a thread of the writer's own hands to the
// system, in order, while the next ones fill: receiving and writing overlap, so the download is not
// held up by the copy into the file. `flush` waits until every byte written is with the system.
// It counts the bytes the file holds once the system has them (`in_file`: those it already held,
// then every byte handed over), so a file that another program cut short shows. After a failed
// write nothing more is written (a later byte would land where the failed ones belonged), and the
// error is answered by the next `write` or `flush`.
class PartialWriter {
 public:
  explicit PartialWriter(UniqueFd fd, std::uint64_t in_file = 0)
      : fd_(std::move(fd)), handed_(in_file), thread_([this](std::stop_token stop) { write_queued(stop); }) {
    filling_.reserve(kWriteBufferBytes);
  }
  ~PartialWriter() { close(); }
  PartialWriter(const PartialWriter&) = delete;
  PartialWriter& operator=(const PartialWriter&) = delete;

  // Answers the error of a failed write, if any.
  std::optional<IoError> write(std::string_view data) {
    while (!data.empty()) {
      const std::size_t room = kWriteBufferBytes - filling_.size();
      const std::size_t take = std::min(room, data.size());
      filling_.append(data.substr(0, take));
      data.remove_prefix(take);
      if (filling_.size() == kWriteBufferBytes) {
        if (auto error = hand_over()) return error;
      }
    }
    std::lock_guard lock(mutex_);
    return error_;
  }

  std::optional<IoError> flush() {
    if (!filling_.empty()) {
      if (auto error = hand_over()) return error;
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return (queued_.empty() && !writing_) || error_; });
    return error_;
  }

  int fd() const { return fd_.get(); }

  // Stops the writing thread, dropping what it had not written yet, and closes the file.
  void close() {
    if (thread_.joinable()) {
      {
        // Asked under the lock, so that the thread cannot miss it between its look and its wait.
        std::lock_guard lock(mutex_);
        thread_.request_stop();
      }
      changed_.notify_all();
      thread_.join();
    }
    fd_.reset();
  }

  // The bytes the file should hold: those it held when opened and every byte handed to the system.
  std::uint64_t handed() const {
    std::lock_guard lock(mutex_);
    return handed_;
  }

  // Where the file's own bytes end when another program cut it short (or, with `holes`, cut a hole
  // in it, where the file system tells holes) behind the writer's back: less than `handed`. Nothing
  // while the file holds every byte handed over, or when the descriptor cannot be asked. Asked after
  // `flush`. Looking for a hole walks the whole file on some file systems (tmpfs), so it is asked
  // only where the file is to be kept; while the download runs its size tells a cut.
  std::optional<std::uint64_t> cut_short(bool holes) const {
    struct stat info {};
    if (!fd_ || ::fstat(fd_.get(), &info) != 0) return std::nullopt;
    auto on_disk = static_cast<std::uint64_t>(info.st_size);
    if (holes && on_disk > 0) {
      if (auto hole = first_hole(fd_.get())) on_disk = std::min(on_disk, *hole);
    }
    if (on_disk >= handed()) return std::nullopt;
    return on_disk;
  }

 private:
  // Queues the filled buffer for the writing thread and takes an empty one, waiting while the
  // queue is full.
  std::optional<IoError> hand_over() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queued_.size() < kQueuedBuffers || error_; });
    if (error_) return error_;
    queued_.push_back(std::move(filling_));
    if (spare_.empty()) {
      filling_ = std::string();
      filling_.reserve(kWriteBufferBytes);
    } else {
      filling_ = std::move(spare_.back());
      spare_.pop_back();
    }
    changed_.notify_all();
    return std::nullopt;
  }

  void write_queued(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [&] { return !queued_.empty() || stop.stop_requested(); });
      if (stop.stop_requested()) return;
      std::string buffer = std::move(queued_.front());
      queued_.pop_front();
      writing_ = true;
      lock.unlock();
      auto written = write_all(fd_.get(), buffer);
      lock.lock();
      writing_ = false;
      if (written) {
        handed_ += buffer.size();
        buffer.clear();
        spare_.push_back(std::move(buffer));
      } else {
        error_ = write_io_error(written.error());
        queued_.clear();
      }
      changed_.notify_all();
    }
  }

  UniqueFd fd_;
  std::string filling_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queued_;
  std::vector<std::string> spare_;
  bool writing_ = false;
  std::optional<IoError> error_;
  std::uint64_t handed_ = 0;
  std::jthread thread_;  // last: it starts once everything it reads is made
};

double percent(std::uint64_t part, std::uint64_t total) {
  return total > 0 ? static_cast<double>(part) / static_cast<double>(total) * 100.0 : 0.0;
}

// The 416 answer's own form: "bytes */" and an unsigned decimal.
std::optional<std::uint64_t> unsatisfied_range_total(std::string_view value) {
  if (!value.starts_with("bytes */")) return std::nullopt;
  return parse_unsigned_decimal(value.substr(8));
}

void delete_partial(const std::filesystem::path& partial) {
  remove_file_entry(partial);
  remove_validator_sidecar(partial);
}

// One GET that continues the partial file from `input.offset`. With the validator of the answer
// that began the partial file, a server whose object has changed since answers with the whole
// new object instead of a range of it.
Request resume_request(const EngineInput& input, const std::optional<std::string>& recorded,
                       const FinishedTarget* confirming) {
  Request request;
  request.url = input.url;
  request.headers.emplace_back("Accept-Encoding", "identity");
  if (confirming) {
    // A whole file of a recorded version: its last byte, whose answer names the version served and
    // the object's size. Servers answer it with a 206 (a 200 when they ignore Range), where a range
    // past the end gets a bare 416 from some and the whole object from others. No If-Range: the
    // answer's own validator decides, also on a server that ignores If-Range.
    request.headers.emplace_back("Range", fmt::format("bytes={0}-{0}", confirming->size - 1));
  } else if (input.offset > 0) {
    request.headers.emplace_back("Range", fmt::format("bytes={}-", input.offset));
    if (recorded) request.headers.emplace_back("If-Range", *recorded);
  }
  request.stop = input.abort;
  return request;
}

// What the response handlers learn while the transfer runs, and what the steps after it read.
// The handlers capture `this`, so the transfer stays where it was made until `send` returns.
struct ResumableTransfer {
  // Where another program cut the partial file short while this transfer wrote it.
  struct Cut {
    std::uint64_t on_disk = 0;
    std::uint64_t written = 0;
  };

  const EngineInput& input;
  DownloadTuning tuning;
  // Asking whether a whole file is still the version it came from (see `resume_request`):
  // `confirmed` when the answer proves it, `refetch` when it leaves a whole download from byte 0 to
  // do. Unless `probe_only`, a 200 (a server that ignores Range) is taken as that download at once.
  const FinishedTarget* confirming = nullptr;
  bool probe_only = false;
  bool confirmed = false;
  bool refetch = false;
  // Set when the partial file was found cut short; `cut_before` when an earlier transfer of this
  // command already found it so, and this one is its fresh start.
  std::optional<Cut> cut;
  bool cut_before = false;
  // The validator kept beside the partial file (only read when resuming), and the answer's own.
  std::optional<std::string> recorded;
  std::optional<std::string> answered;
  long status = 0;
  std::optional<std::string> content_range;
  std::uint64_t total = 0;
  std::uint64_t downloaded = 0;
  std::uint64_t since_flush = 0;
  std::optional<std::string> failure;
  bool paused = false;
  std::optional<PartialWriter> writer;
  Clock::time_point last_event;

  Handlers handlers() {
    Handlers handlers;
    handlers.on_head = [this](const ResponseHead& head) { return on_head(head); };
    handlers.on_body = [this](std::string_view piece) { return on_body(piece); };
    return handlers;
  }

  void send_progress(bool capped) {
    double value = percent(downloaded, total);
    if (capped && value > 100.0) value = 100.0;
    emit_download_progress({input.video_id, value, downloaded, total, std::nullopt});
  }

  bool on_head(const ResponseHead& head);
  bool on_body(std::string_view piece);

  // The version every byte of the finished file came from: the answer's own when it filled the file
  // from byte 0, else the recorded one (a resumed 206 of another version never gets this far).
  std::optional<std::string> file_version() const {
    if (status == 200 || input.offset == 0) return answered;
    return recorded;
  }

 private:
  bool settle_confirmation();
  bool check_resume_range(const std::optional<ContentRange>& range);
  void read_total(const ResponseHead& head, const std::optional<ContentRange>& range);
  bool discard_if_source_changed();
  bool refuse_beyond_expected_size();
  bool discard_if_replaced();
  void record_validator();
  bool open_partial();
  bool flush_periodically();
};

bool ResumableTransfer::on_head(const ResponseHead& head) {
  status = head.status;
  if (auto value = head.header("Content-Range"); value && is_plain_header_text(*value)) content_range = *value;
  answered = strong_validator(head);
  if (confirming && (status == 206 || status == 416)) return settle_confirmation();
  if (confirming && status == 200 && probe_only) {
    refetch = true;
    return false;
  }
  const std::optional<ContentRange> range = content_range ? parse_content_range(*content_range) : std::nullopt;
  if (status == 206 && !check_resume_range(range)) return false;
  read_total(head, range);
  // The size check runs before a 416 ends the transfer, so that a replaced object is discarded
  // even when its answer has no body to write.
  if (discard_if_source_changed()) return false;
  if (status == 416) return false;  // nothing of the body is needed
  if (status != 200 && status != 206) {
    failure = fmt::format("Server returned {}", status_text(status));
    return false;
  }
  if (refuse_beyond_expected_size()) return false;
  if (discard_if_replaced()) return false;
  record_validator();
  return open_partial();
}

// The answer to the one byte at a whole file's end proves the file current only when it names the
// file's version and size (`answer_confirms_target`); anything else leaves the object to be fetched
// whole, beside the file: a file is never extended, and a bare 416 proves nothing.
bool ResumableTransfer::settle_confirmation() {
  std::optional<std::uint64_t> told;
  const std::optional<ContentRange> range = content_range ? parse_content_range(*content_range) : std::nullopt;
  if (range && range->total) {
    told = range->total;
  } else if (status == 416 && content_range) {
    told = unsatisfied_range_total(*content_range);
  }
  confirmed = answer_confirms_target(*confirming, status, answered, told, input.expected_size);
  refetch = !confirmed;
  return false;  // the byte itself is not needed
}

// A 206 must continue exactly where the partial file ends.
bool ResumableTransfer::check_resume_range(const std::optional<ContentRange>& range) {
  if (!range) {
    failure = "Server returned 206 without a valid Content-Range";
    return false;
  }
  if (range->start != input.offset) {
    failure =
        fmt::format("Server returned the wrong resume range: expected byte {}, got {}", input.offset, range->start);
    return false;
  }
  return true;
}

// The object's size as the answer tells it; other statuses leave `total` as it was.
void ResumableTransfer::read_total(const ResponseHead& head, const std::optional<ContentRange>& range) {
  if (status == 200) {
    total = head.content_length().value_or(0);
  } else if (status == 206) {
    // "bytes a-b/*": a range asked to the object's end ends at its last byte.
    total = range->total ? *range->total : range->end + 1;
  } else if (status == 416) {
    if (range && range->total) {
      total = *range->total;
    } else if (content_range) {
      total = unsatisfied_range_total(*content_range).value_or(0);
    }
  }
}

// True (and the partial deleted) when the object cannot be the one the partial file began.
bool ResumableTransfer::discard_if_source_changed() {
  const std::uint64_t offset = input.offset;
  if (!((status == 200 || status == 206 || status == 416) && offset > 0 && total > 0 &&
        (total < offset || (input.expected_size != 0 && input.expected_size != total))))
    return false;
  delete_partial(input.partial_path);
  failure = fmt::format(
      "SOURCE_CHANGED: server reports {} bytes but the partial file holds {} bytes (object replaced?) — partial "
      "discarded, restart the download",
      total, offset);
  return true;
}

// The size the caller expects bounds the download: an answer that announces more is refused before
// any byte of it is written (a resume of another size was already discarded as a changed source).
bool ResumableTransfer::refuse_beyond_expected_size() {
  if (input.expected_size == 0 || total <= input.expected_size) return false;
  failure = size_mismatch_text(input.expected_size, total);
  return true;
}

// True (and the partial deleted) when the partial file began with another version of the object:
// the answer's validator is not the recorded one (bytes of two versions must never meet in one
// file). A 200 of the recorded version is a server that ignores Range: the file is refilled from 0.
bool ResumableTransfer::discard_if_replaced() {
  if (!recorded || answered == recorded) return false;
  delete_partial(input.partial_path);
  failure = source_replaced_text();
  return true;
}

// The validator goes beside the partial file before its first byte does, so a partial file of a
// source that has one never exists without it. Only an answer that starts the file from byte 0
// may vouch for it: a resumed file of unknown version (one from before validators were kept, a
// target file taken back as the partial) stays unvouched, and the parallel engine never counts it.
void ResumableTransfer::record_validator() {
  const bool from_zero = status == 200 || input.offset == 0;
  if (recorded || !from_zero) return;
  if (!answered || !save_validator_sidecar(input.partial_path, *answered)) remove_validator_sidecar(input.partial_path);
}

bool ResumableTransfer::open_partial() {
  // A server that ignores the Range header restarts the file from byte 0, as does a download that
  // resumes nothing. Every write goes to the file's end, wherever that is: a file cut short by
  // another program meanwhile then ends short of what was written, and is never refilled with zeros.
  const bool resumes = status == 206 && input.offset > 0;
  const int flags = O_WRONLY | O_CREAT | O_APPEND | (resumes ? 0 : O_TRUNC);
  auto fd = open_partial_file(input.partial_path, flags, 0666);
  if (!fd) {
    failure = map_download_io_error("Failed to open partial download", fd.error());
    return false;
  }
  downloaded = resumes ? input.offset : 0;
  writer.emplace(std::move(*fd), downloaded);
  send_progress(false);
  last_event = Clock::now();
  return true;
}

bool ResumableTransfer::on_body(std::string_view piece) {
  if (input.cancel_flag->load(std::memory_order_acquire)) {
    writer->flush();
    paused = true;
    return false;
  }
  if (piece.empty()) return true;
  // Bytes past the announced total, or past the size the caller expects when none was announced,
  // are never written: what was received is not what was sized.
  const std::uint64_t bound = total > 0 ? total : input.expected_size;
  if (bound > 0 && downloaded + piece.size() > bound) {
    failure = size_mismatch_text(bound, downloaded + piece.size());
    return false;
  }
  if (auto error = writer->write(piece)) {
    failure = map_download_io_error("Failed to write download chunk", *error);
    return false;
  }
  downloaded += piece.size();
  since_flush += piece.size();
  if (since_flush >= kFlushEveryBytes && !flush_periodically()) return false;
  if (Clock::now() - last_event >= tuning.progress_interval) {
    send_progress(true);
    last_event = Clock::now();
  }
  return true;
}

bool ResumableTransfer::flush_periodically() {
  since_flush = 0;
  if (auto error = writer->flush()) {
    failure = map_download_io_error("Failed to flush download", *error);
    return false;
  }
  if (auto on_disk = writer->cut_short(false)) {
    cut = Cut{*on_disk, writer->handed()};
    return false;
  }
  // Start writing the flushed data out now, without waiting for it, so that the one sync at
  // the end does not have the whole file still to write.
  ::sync_file_range(writer->fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
  return true;
}

// Where the bytes received so far stay in the partial file after a transfer ended early, they must
// be the file's own: a partial file another program cut short meanwhile is discarded, so that the
// next attempt starts from byte 0 instead of continuing from the wrong place.
void keep_written(const EngineInput& input, ResumableTransfer& transfer) {
  if (!transfer.writer) return;
  transfer.writer->flush();
  if (!transfer.writer->cut_short(true)) return;
  transfer.writer->close();
  delete_partial(input.partial_path);
}

// The command's outcome when the transfer did not run to its end; nothing when the steps after
// it (a 416, or a whole body to sync and promote) decide.
std::optional<CommandResult> interrupted_outcome(const EngineInput& input, ResumableTransfer& transfer,
                                                 const std::expected<ResponseHead, Error>& head) {
  // Whatever ended the transfer, the bytes received so far stay in the partial file.
  if (transfer.paused || transfer.failure || !head) keep_written(input, transfer);
  if (transfer.paused) return CommandResult(paused_result());
  if (transfer.failure) return CommandResult(std::unexpected(*transfer.failure));
  if (!head) {
    if (head.error().kind == ErrorKind::Aborted) return CommandResult(paused_result());
    if (transfer.status != 416) return CommandResult(std::unexpected(head.error().message));
  }
  return std::nullopt;
}

std::optional<CommandResult> run_transfer(const Client& client, const EngineInput& input, ResumableTransfer& transfer);

// A 416: the partial file may already be the whole object. It is promoted only on proof of its
// version: the 416 names the recorded version and a total equal to the file's size, or, when it
// names no version, the one byte at the file's end is answered with both. Without that proof the
// partial file goes and the download starts again from byte 0 (nothing answered).
std::optional<CommandResult> settle_unsatisfied_range(const Client& client, const EngineInput& input,
                                                      ResumableTransfer& transfer) {
  EntryState existing = entry_state(input.partial_path);
  if (!existing.exists) return std::unexpected(std::string("File does not exist for resume"));
  // A link planted at the partial name is neither measured through nor promoted.
  if (!existing.regular)
    return std::unexpected(
        map_download_io_error("Failed to read existing file metadata", existing.directory ? EISDIR : ELOOP));
  const std::uint64_t size = existing.size;
  if (size == 0) return std::unexpected(std::string("Existing file is empty"));
  // A 416 to a request that asked for no range says nothing of a file left from before.
  if (input.offset == 0 || !transfer.recorded)
    return std::unexpected(fmt::format("Server returned {}", status_text(416)));
  const std::uint64_t total = transfer.total;
  if (total == 0)
    return std::unexpected(std::string("Server rejected resume without reporting the expected file size"));
  if (size != total) {
    delete_partial(input.partial_path);
    return std::unexpected(fmt::format(
        "SOURCE_CHANGED: existing file holds {} bytes but server reports {} bytes — partial discarded, restart the "
        "download",
        size, total));
  }
  if (transfer.answered && transfer.answered != transfer.recorded) {
    delete_partial(input.partial_path);
    return std::unexpected(source_replaced_text());
  }
  if (!transfer.answered) {
    const FinishedTarget held{*transfer.recorded, size};
    ResumableTransfer asking{input, transfer.tuning};
    asking.confirming = &held;
    asking.probe_only = true;
    if (auto outcome = run_transfer(client, input, asking)) return outcome;
    if (!asking.confirmed) {
      delete_partial(input.partial_path);
      return std::nullopt;
    }
  }
  if (auto promoted = promote_download(input.partial_path, input.local_path, transfer.recorded); !promoted)
    return std::unexpected(promoted.error());
  remove_validator_sidecar(input.partial_path);
  return completed_result(total, total);
}

// The whole body arrived: sync it, check its size on disk, and move it onto the target. Nothing
// (and `cut` set) when the partial file turns out cut short by another program.
std::optional<CommandResult> finish_download(const EngineInput& input, ResumableTransfer& transfer) {
  transfer.send_progress(false);
  PartialWriter& writer = *transfer.writer;
  // The data reaches stable storage before the partial file may take the target's name.
  if (auto error = writer.flush()) return std::unexpected(map_download_io_error("Failed to flush file", *error));
  if (auto on_disk = writer.cut_short(true)) {
    transfer.cut = ResumableTransfer::Cut{*on_disk, writer.handed()};
    return std::nullopt;
  }
  if (::fsync(writer.fd()) != 0) return std::unexpected(map_download_io_error("Failed to sync file", errno));
  writer.close();
  struct stat info {};
  if (::lstat(input.partial_path.c_str(), &info) != 0)
    return std::unexpected(map_download_io_error("Failed to read file metadata", errno));
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // Cut after the last check: the file is still not promoted.
  if (size < writer.handed()) {
    transfer.cut = ResumableTransfer::Cut{size, writer.handed()};
    return std::nullopt;
  }
  const std::uint64_t total = transfer.total;
  if (total > 0 && size != total) return std::unexpected(size_mismatch_text(total, size));
  // A body of untold length ends when its connection does, dropped or not: the size the web service
  // gives is then the only measure of a whole file.
  if (total == 0 && input.expected_size > 0 && size != input.expected_size)
    return std::unexpected(size_mismatch_text(input.expected_size, size));
  if (size == 0) return std::unexpected(std::string("Downloaded file is empty"));
  if (auto promoted = promote_download(input.partial_path, input.local_path, transfer.file_version()); !promoted)
    return std::unexpected(promoted.error());
  remove_validator_sidecar(input.partial_path);
  return completed_result(size, total);
}

// A partial file that another program cut short while it was written holds bytes out of place: it
// is never promoted nor resumed. It goes, and the download starts again from byte 0 (nothing
// answered), once within a command; a second cut ends the command.
std::optional<CommandResult> discard_cut_partial(const EngineInput& input, ResumableTransfer& transfer) {
  if (transfer.writer) transfer.writer->close();
  delete_partial(input.partial_path);
  if (!transfer.cut_before) return std::nullopt;
  return std::unexpected(cut_short_text(transfer.cut->on_disk, transfer.cut->written));
}

// One GET and what follows from its answer; nothing when the answer leaves more to do: a whole
// file confirmed (`confirmed`), or a whole download from byte 0 (`refetch`, `cut`, or a 416 whose
// partial file could not be proved).
std::optional<CommandResult> run_transfer(const Client& client, const EngineInput& input, ResumableTransfer& transfer) {
  auto head = client.send(resume_request(input, transfer.recorded, transfer.confirming), transfer.handlers());
  if (transfer.cut) return discard_cut_partial(input, transfer);
  if (transfer.confirmed || transfer.refetch) return std::nullopt;
  if (auto outcome = interrupted_outcome(input, transfer, head)) return std::move(*outcome);
  if (transfer.status == 416) return settle_unsatisfied_range(client, input, transfer);
  if (auto outcome = finish_download(input, transfer)) return outcome;
  return discard_cut_partial(input, transfer);
}

bool stopped(const EngineInput& input) {
  return input.abort.stop_requested() || input.cancel_flag->load(std::memory_order_acquire);
}

}  // namespace

CommandResult run_resumable_engine(const EngineInput& input) {
  auto client = download_client();
  // Not an error of this download but of the process: the task ends abnormally, and the frame
  // reports it as a failed task ("download task failed: …"), as for any other fault inside it.
  if (!client) throw std::runtime_error(client.error());
  const DownloadTuning tuning = download_tuning();
  std::optional<CommandResult> outcome;
  ResumableTransfer first{input, tuning};
  if (input.offset > 0) first.recorded = load_validator_sidecar(input.partial_path);
  if (input.finished_target) {
    first.confirming = &*input.finished_target;
    outcome = run_transfer(**client, input, first);
    if (!outcome && first.confirmed) return confirmed_result(input.finished_target->size);
  } else if (input.offset == 0 || first.recorded) {
    outcome = run_transfer(**client, input, first);
  }
  // A partial file whose version nothing recorded is not continued: its bytes may be of another
  // version than the one served now. What is left is a whole download from byte 0, over it; begun
  // again at most once when the partial file was found cut short.
  EngineInput fresh = input;
  fresh.offset = 0;
  fresh.finished_target.reset();
  bool cut_before = first.cut.has_value();
  for (int start = 0; !outcome && start < 2; ++start) {
    if (stopped(input)) return paused_result();
    ResumableTransfer again{fresh, tuning};
    again.cut_before = cut_before;
    outcome = run_transfer(**client, fresh, again);
    cut_before = cut_before || again.cut;
  }
  // A fresh start answers nothing only after a first cut, so the second one always answers.
  return std::move(outcome.value());
}

}  // namespace zamrel
