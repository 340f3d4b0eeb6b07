// The single-stream resumable engine.
#include "downloads/resumable-download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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

// Appends to the partial file through a small buffer; `flush` hands the buffer to the system.
class PartialWriter {
 public:
  explicit PartialWriter(UniqueFd fd) : fd_(std::move(fd)) { buffer_.reserve(kWriteBufferBytes); }

  // Answers the error of a failed write, if any.
  std::optional<IoError> write(std::string_view data) {
    if (buffer_.size() + data.size() > kWriteBufferBytes) {
      if (auto error = flush()) return error;
    }
    if (data.size() >= kWriteBufferBytes) return write_through(data);
    buffer_.append(data);
    return std::nullopt;
  }

  std::optional<IoError> flush() {
    auto error = write_through(buffer_);
    buffer_.clear();
    return error;
  }

  int fd() const { return fd_.get(); }
  void close() { fd_.reset(); }

 private:
  std::optional<IoError> write_through(std::string_view data) {
    if (auto written = write_all(fd_.get(), data); !written) return write_io_error(written.error());
    return std::nullopt;
  }

  UniqueFd fd_;
  std::string buffer_;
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
Request resume_request(const EngineInput& input, const std::optional<std::string>& recorded, bool confirming) {
  Request request;
  request.url = input.url;
  request.headers.emplace_back("Accept-Encoding", "identity");
  if (confirming) {
    // A finished download at the target: the bytes past its end, on condition that the server still
    // serves its version. A 416 says the file is whole and current; a 200 is the whole object, which
    // is downloaded beside the file as a fresh one.
    const FinishedTarget& finished = *input.finished_target;
    request.headers.emplace_back("Range", fmt::format("bytes={}-", finished.size));
    request.headers.emplace_back("If-Range", finished.version);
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
  const EngineInput& input;
  DownloadTuning tuning;
  // Asking about a finished download at the target (see `resume_request`): `confirmed` when the
  // server vouched for it, `refetch` when its answer leaves a whole download from byte 0 to do.
  bool confirming = false;
  bool confirmed = false;
  bool refetch = false;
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
  bool settle_confirmation(const ResponseHead& head);
  bool check_resume_range(const std::optional<ContentRange>& range);
  void read_total(const ResponseHead& head, const std::optional<ContentRange>& range);
  bool discard_if_source_changed();
  bool discard_if_replaced();
  void record_validator();
  bool open_partial();
  bool flush_periodically();
};

bool ResumableTransfer::on_head(const ResponseHead& head) {
  status = head.status;
  if (auto value = head.header("Content-Range"); value && is_plain_header_text(*value)) content_range = *value;
  if (confirming && (status == 206 || status == 416)) return settle_confirmation(head);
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
  answered = strong_validator(head);
  if (discard_if_replaced()) return false;
  record_validator();
  return open_partial();
}

// A 416 for exactly the file's size, of its version, confirms it. A 206 (a shorter file of that
// version) or any other size leaves it to be fetched whole: a file at the target is never extended.
bool ResumableTransfer::settle_confirmation(const ResponseHead& head) {
  const FinishedTarget& finished = *input.finished_target;
  // A server that ignores If-Range but names its version still cannot confirm another one.
  const std::optional<std::string> served = strong_validator(head);
  const std::optional<std::uint64_t> size = content_range ? unsatisfied_range_total(*content_range) : std::nullopt;
  confirmed = status == 416 && (!served || served == finished.version) && size == finished.size &&
              (input.expected_size == 0 || input.expected_size == finished.size);
  refetch = !confirmed;
  return false;  // no body is needed either way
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
    total = range->total ? *range->total : input.offset + head.content_length().value_or(0);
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
  // A server that ignores the Range header restarts the file from byte 0.
  const int flags = O_WRONLY | O_CREAT | (status == 206 ? O_APPEND : O_TRUNC);
  auto fd = open_partial_file(input.partial_path, flags, 0666);
  if (!fd) {
    failure = map_download_io_error("Failed to open partial download", fd.error());
    return false;
  }
  writer.emplace(std::move(*fd));
  downloaded = status == 206 ? input.offset : 0;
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
  // Bytes past the announced total are never written: what was received is not what was sized.
  if (total > 0 && downloaded + piece.size() > total) {
    failure = fmt::format("File size mismatch: expected {} bytes, got {} bytes", total, downloaded + piece.size());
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
  // Start writing the flushed data out now, without waiting for it, so that the one sync at
  // the end does not have the whole file still to write.
  ::sync_file_range(writer->fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
  return true;
}

// The command's outcome when the transfer did not run to its end; nothing when the steps after
// it (a 416, or a whole body to sync and promote) decide.
std::optional<CommandResult> interrupted_outcome(ResumableTransfer& transfer,
                                                 const std::expected<ResponseHead, Error>& head) {
  // Whatever ended the transfer, the bytes received so far stay in the partial file.
  auto keep_written = [&] {
    if (transfer.writer) transfer.writer->flush();
  };
  if (transfer.paused) return CommandResult(paused_result());
  if (transfer.failure) {
    keep_written();
    return CommandResult(std::unexpected(*transfer.failure));
  }
  if (!head) {
    keep_written();
    if (head.error().kind == ErrorKind::Aborted) return CommandResult(paused_result());
    if (transfer.status != 416) return CommandResult(std::unexpected(head.error().message));
  }
  return std::nullopt;
}

// A 416: the partial file may already be the whole object; promoted when its size says so.
CommandResult settle_unsatisfied_range(const EngineInput& input, std::uint64_t total,
                                       const std::optional<std::string>& recorded) {
  EntryState existing = entry_state(input.partial_path);
  if (!existing.exists) return std::unexpected(std::string("File does not exist for resume"));
  // A link planted at the partial name is neither measured through nor promoted.
  if (!existing.regular)
    return std::unexpected(
        map_download_io_error("Failed to read existing file metadata", existing.directory ? EISDIR : ELOOP));
  const std::uint64_t size = existing.size;
  if (size == 0) return std::unexpected(std::string("Existing file is empty"));
  if (total == 0)
    return std::unexpected(std::string("Server rejected resume without reporting the expected file size"));
  if (size == total) {
    if (auto promoted = promote_download(input.partial_path, input.local_path, recorded); !promoted)
      return std::unexpected(promoted.error());
    remove_validator_sidecar(input.partial_path);
    return completed_result(total, total);
  }
  delete_partial(input.partial_path);
  return std::unexpected(fmt::format(
      "SOURCE_CHANGED: existing file holds {} bytes but server reports {} bytes — partial discarded, restart the "
      "download",
      size, total));
}

// The whole body arrived: sync it, check its size on disk, and move it onto the target.
CommandResult finish_download(const EngineInput& input, ResumableTransfer& transfer) {
  transfer.send_progress(false);
  PartialWriter& writer = *transfer.writer;
  // The data reaches stable storage before the partial file may take the target's name.
  if (auto error = writer.flush()) return std::unexpected(map_download_io_error("Failed to flush file", *error));
  if (::fsync(writer.fd()) != 0) return std::unexpected(map_download_io_error("Failed to sync file", errno));
  writer.close();
  struct stat info {};
  if (::lstat(input.partial_path.c_str(), &info) != 0)
    return std::unexpected(map_download_io_error("Failed to read file metadata", errno));
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const std::uint64_t total = transfer.total;
  if (total > 0 && size != total)
    return std::unexpected(fmt::format("File size mismatch: expected {} bytes, got {} bytes", total, size));
  if (size == 0) return std::unexpected(std::string("Downloaded file is empty"));
  if (auto promoted = promote_download(input.partial_path, input.local_path, transfer.file_version()); !promoted)
    return std::unexpected(promoted.error());
  remove_validator_sidecar(input.partial_path);
  return completed_result(size, total);
}

// One GET and what follows from its answer; nothing when the answer leaves a whole download from
// byte 0 to do (`refetch`).
std::optional<CommandResult> run_transfer(const Client& client, const EngineInput& input, ResumableTransfer& transfer) {
  auto head = client.send(resume_request(input, transfer.recorded, transfer.confirming), transfer.handlers());
  if (transfer.paused) return paused_result();
  if (transfer.confirmed) return completed_result(input.finished_target->size, input.finished_target->size);
  if (transfer.refetch) return std::nullopt;
  if (auto outcome = interrupted_outcome(transfer, head)) return std::move(*outcome);
  if (transfer.status == 416) return settle_unsatisfied_range(input, transfer.total, transfer.recorded);
  return finish_download(input, transfer);
}

}  // namespace

CommandResult run_resumable_engine(const EngineInput& input) {
  auto client = download_client();
  // Not an error of this download but of the process: the task ends abnormally, and the frame
  // reports it as a failed task ("download task failed: …"), as for any other fault inside it.
  if (!client) throw std::runtime_error(client.error());
  const DownloadTuning tuning = download_tuning();
  if (input.finished_target) {
    ResumableTransfer asking{input, tuning};
    asking.confirming = true;
    if (auto outcome = run_transfer(**client, input, asking)) return std::move(*outcome);
    if (input.abort.stop_requested() || input.cancel_flag->load(std::memory_order_acquire)) return paused_result();
  }
  ResumableTransfer transfer{input, tuning};
  if (input.offset > 0) transfer.recorded = load_validator_sidecar(input.partial_path);
  // Without a finished target there is nothing to confirm, so every answer decides.
  return *run_transfer(**client, input, transfer);
}

}  // namespace zamrel
