// The two chunk commands and the PUT they share. A chunk with a transfer id is sent on a task of
// its own whose abort handle sits in upload_requests, so that pausing the transfer stops it
// mid-body; the paused mark is looked at again after registering, which closes the gap between
// the first look and the registration.
#include "uploads/chunk-upload.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <limits>
#include <new>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "bridge/command-args.h"
#include "http/clients.h"
#include "http/shared-clients.h"
#include "runtime/file-identity.h"
#include "runtime/os-error.h"
#include "runtime/task.h"
#include "uploads/commands.h"
#include "uploads/response-text.h"
#include "uploads/upload-body.h"
#include "uploads/upload-files.h"

namespace zamrel {
namespace {

constexpr std::size_t kErrorBodyKeepBytes = 500;
// Enough raw bytes for 500 bytes of decoded text; the rest of an error body is not read.
constexpr std::size_t kErrorBodyReadBytes = 4096;
// A success answer of a PUT has no body worth reading; a longer one ends the request early.
constexpr std::size_t kSuccessBodyDrainBytes = 64 * 1024;

struct Answer {
  ResponseHead head;
  std::string body;  // the start of a non-2xx body
};

bool is_success(long status) { return status >= 200 && status <= 299; }

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The range and size checks shared by both commands, made before any memory is taken.
std::optional<std::string> refuse_range(std::uint64_t offset, std::uint64_t length, std::uint64_t file_size) {
  if (saturating_add(offset, length) > file_size)
    return fmt::format("Chunk range exceeds file size: offset={}, length={}, fileSize={}", offset, length, file_size);
  if (length > kMaxChunkBytes) return fmt::format("Chunk too large: length={}, maximum={}", length, kMaxChunkBytes);
  return std::nullopt;
}

// The chunk's memory, placed for a read from `offset`, or the read failure text that running out of
// memory has always given.
template <class Describe>
std::expected<ChunkBuffer, std::string> take_chunk_buffer(std::uint64_t offset, std::uint64_t length,
                                                          Describe describe) {
  try {
    return chunk_buffer_pool().take(length, static_cast<std::size_t>(offset % kChunkPageBytes));
  } catch (const std::bad_alloc&) {
    return std::unexpected(describe(os_error_text(ENOMEM)));
  }
}

// A chunk of several MiB is read in up to four parts at once. A read from the page cache is a
// memory copy that one core makes at a few GB/s, and neither the chunk's PUT nor the next read
// through the handle can start before the last byte is in: on a fast link a chunk read by one core
// is a pause of its own between two PUTs of one connection.
constexpr std::size_t kReadParts = 4;
constexpr std::uint64_t kMinReadPartBytes = 2 * 1024 * 1024;

// Reads the chunk at `offset` of an open file into `chunk`, which is already the chunk's length;
// `describe` words a read failure (of the part nearest the chunk's start, when several fail).
// After a failure the buffer's bytes mean nothing.
template <class Describe>
std::expected<void, std::string> read_chunk(int fd, std::uint64_t offset, ChunkBuffer& chunk, Describe describe) {
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0)
    return std::unexpected(fmt::format("Seek failed: {}", os_error_text(errno)));
  const std::uint64_t length = chunk.size();
  const auto parts = static_cast<std::size_t>(std::clamp<std::uint64_t>(length / kMinReadPartBytes, 1, kReadParts));
  // Whole pages per part, the last taking what is left.
  const std::uint64_t part_bytes =
      ((length + parts - 1) / parts + kChunkPageBytes - 1) / kChunkPageBytes * kChunkPageBytes;
  std::array<std::expected<void, std::string>, kReadParts> results;
  {
    std::array<std::jthread, kReadParts - 1> helpers;  // joined when the block ends
    for (std::size_t part = 1; part < parts; ++part) {
      const std::uint64_t start = std::min(length, part * part_bytes);
      const std::uint64_t bytes = std::min(length, start + part_bytes) - start;
      auto read_part = [&results, &chunk, fd, offset, part, start, bytes] {
        results[part] = read_exact(fd, chunk.data() + start, bytes, offset + start);
      };
      try {
        helpers[part - 1] = std::jthread(read_part);
      } catch (const std::exception&) {
        read_part();  // no thread to be had: the part is read here
      }
    }
    results[0] = read_exact(fd, chunk.data(), std::min(length, part_bytes), offset);
  }
  for (const auto& result : results)
    if (!result) return std::unexpected(describe(result.error()));
  return {};
}

// One PUT through `client`. Once the response head has arrived the answer stands, whatever
// happens to the rest of its body (a pause included).
std::expected<Answer, Error> perform_put(const Client& client, const Request& request) {
  Answer answer;
  bool head_seen = false;
  std::size_t received = 0;
  Handlers handlers;
  handlers.on_head = [&](const ResponseHead& head) {
    answer.head = head;
    head_seen = true;
    return true;
  };
  handlers.on_body = [&](std::string_view piece) {
    received += piece.size();
    if (is_success(answer.head.status)) return received <= kSuccessBodyDrainBytes;
    answer.body.append(piece.substr(0, kErrorBodyReadBytes - std::min(answer.body.size(), kErrorBodyReadBytes)));
    return answer.body.size() < kErrorBodyReadBytes;
  };
  auto sent = client.send(request, handlers);
  if (sent) return answer;
  if (!head_seen) return std::unexpected(sent.error());
  // A body that could not be read counts as empty; one we stopped reading keeps its start.
  if (sent.error().kind != ErrorKind::Rejected && sent.error().kind != ErrorKind::Aborted) answer.body.clear();
  return answer;
}

// Sends the prepared PUT; with a transfer id, as a registered task that a pause can abort.
std::expected<Answer, std::string> send_upload_request(AppState& state, const Client& client, Request request,
                                                       const std::optional<std::string>& transfer_id) {
  auto word = [](const Error& error) -> std::string {
    if (error.kind == ErrorKind::Aborted) return "Upload paused";
    return fmt::format("Upload request failed: {}", error.message);
  };
  if (!transfer_id) {
    auto answer = perform_put(client, request);
    if (!answer) return std::unexpected(word(answer.error()));
    return std::move(*answer);
  }

  const std::string& id = *transfer_id;
  if (state.paused_uploads.with([&](auto& paused) { return paused.contains(id); }))
    return std::unexpected(std::string("Upload paused"));
  const std::uint64_t request_id = state.next_upload_request.fetch_add(1);

  std::optional<std::expected<Answer, Error>> outcome;
  std::optional<std::string> task_failure;
  Task task;
  try {
    task = Task::spawn([&](std::stop_token stop) {
      try {
        Request own = request;
        own.stop = stop;
        outcome = perform_put(client, own);
      } catch (const std::exception& e) {
        task_failure = e.what();
      } catch (...) {
        task_failure = "unknown failure";
      }
    });
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("Upload task failed: {}", e.what()));
  }
  state.upload_requests.with([&](auto& requests) { requests[id][request_id] = task.abort_handle(); });
  if (state.paused_uploads.with([&](auto& paused) { return paused.contains(id); })) task.abort();
  task.join();
  state.upload_requests.with([&](auto& requests) {
    auto entry = requests.find(id);
    if (entry == requests.end()) return;
    entry->second.erase(request_id);
    if (entry->second.empty()) requests.erase(entry);
  });

  if (task_failure) return std::unexpected(fmt::format("Upload task failed: {}", *task_failure));
  if (!outcome) return std::unexpected(std::string("Upload task failed: the request task ended without an answer"));
  if (!*outcome) return std::unexpected(word(outcome->error()));
  return std::move(**outcome);
}

// The ETag of a success answer: visible ASCII only, with the surrounding quotes stripped.
std::optional<std::string> usable_etag(const ResponseHead& head) {
  auto value = head.header("ETag");
  if (!value) return std::nullopt;
  for (unsigned char c : *value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  std::string_view text = *value;
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

std::expected<ChunkTarget, std::string> read_target(const ArgReader& args) {
  ChunkTarget target;
  auto offset = args.required<std::uint64_t>("offset");
  if (!offset) return std::unexpected(offset.error());
  auto length = args.required<std::uint64_t>("length");
  if (!length) return std::unexpected(length.error());
  auto url = args.required<std::string>("uploadUrl");
  if (!url) return std::unexpected(url.error());
  auto content_type = args.optional<std::string>("contentType");
  if (!content_type) return std::unexpected(content_type.error());
  auto transfer_id = args.optional<std::string>("transferId");
  if (!transfer_id) return std::unexpected(transfer_id.error());
  target.offset = *offset;
  target.length = *length;
  target.upload_url = std::move(*url);
  target.content_type = std::move(*content_type);
  target.transfer_id = std::move(*transfer_id);
  // A content type that could add headers is refused before the file is touched.
  if (target.content_type && !is_valid_header_value(*target.content_type))
    return std::unexpected(std::string("Upload request failed: invalid header value for Content-Type"));
  return target;
}

// Fifteen covers three files at once with five chunks each in flight; the byte bound keeps what
// waits idle after large-chunk uploads to one maximal chunk.
constexpr std::size_t kMaxIdleChunkBuffers = 15;
constexpr std::uint64_t kMaxIdleChunkBytes = kMaxChunkBytes + kChunkPageBytes;
constexpr std::uint64_t kMinPooledChunkBytes = 1024 * 1024;

// Whole pages for `phase` bytes of lead and `length` bytes of chunk.
std::size_t block_bytes_for(std::uint64_t length, std::size_t phase) {
  if (length == 0) return 0;
  return static_cast<std::size_t>((phase + length + kChunkPageBytes - 1) / kChunkPageBytes * kChunkPageBytes);
}

PageBlock allocate_page_block(std::size_t capacity) {
  PageBlock block;
  block.bytes.reset(static_cast<char*>(::operator new (capacity, std::align_val_t{kChunkPageBytes})));
  block.capacity = capacity;
  return block;
}

}  // namespace

void PageBlockDeleter::operator()(char* bytes) const noexcept {
  ::operator delete (bytes, std::align_val_t{kChunkPageBytes});
}

ChunkBuffer::ChunkBuffer(ChunkBufferPool* pool, PageBlock block, std::size_t phase, std::size_t size)
    : pool_(pool), block_(std::move(block)), data_(size ? block_.bytes.get() + phase : nullptr), size_(size) {}

ChunkBuffer::ChunkBuffer(ChunkBuffer&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)),
      block_(std::exchange(other.block_, PageBlock{})),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

ChunkBuffer& ChunkBuffer::operator=(ChunkBuffer&& other) noexcept {
  if (this != &other) {
    give_back();
    pool_ = std::exchange(other.pool_, nullptr);
    block_ = std::exchange(other.block_, PageBlock{});
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

ChunkBuffer::~ChunkBuffer() { give_back(); }

void ChunkBuffer::give_back() noexcept {
  if (pool_) std::exchange(pool_, nullptr)->give_back(std::exchange(block_, PageBlock{}));
  block_ = PageBlock{};
  data_ = nullptr;
  size_ = 0;
}

ChunkBufferPool::ChunkBufferPool(std::size_t max_idle_buffers, std::uint64_t max_idle_bytes)
    : max_idle_buffers_(max_idle_buffers), max_idle_bytes_(max_idle_bytes) {
  idle_.reserve(max_idle_buffers);
}

ChunkBuffer ChunkBufferPool::take(std::uint64_t length, std::size_t phase) {
  phase %= kChunkPageBytes;
  const std::size_t needed = block_bytes_for(length, phase);
  const bool pooled = length >= kMinPooledChunkBytes;
  PageBlock block;
  PageBlock evicted;  // freed after the lock is released
  if (pooled) {
    std::lock_guard lock(mutex_);
    // The smallest idle buffer that fits; when none does, the smallest one goes, so that the pool
    // follows the chunk size in use instead of keeping buffers that no longer fit.
    auto fitting = idle_.end(), smallest = idle_.end();
    for (auto it = idle_.begin(); it != idle_.end(); ++it) {
      if (it->capacity >= needed && (fitting == idle_.end() || it->capacity < fitting->capacity)) fitting = it;
      if (smallest == idle_.end() || it->capacity < smallest->capacity) smallest = it;
    }
    auto chosen = fitting != idle_.end() ? fitting : smallest;
    if (chosen != idle_.end()) {
      idle_bytes_ -= chosen->capacity;
      (fitting != idle_.end() ? block : evicted) = std::move(*chosen);
      idle_.erase(chosen);
    }
  }
  // No zero fill: every byte is overwritten by the read before the chunk is used.
  if (!block.bytes && needed > 0) block = allocate_page_block(needed);
  return ChunkBuffer(pooled ? this : nullptr, std::move(block), phase, static_cast<std::size_t>(length));
}

void ChunkBufferPool::give_back(PageBlock block) noexcept {
  const std::uint64_t capacity = block.capacity;
  if (capacity < kMinPooledChunkBytes || capacity > kMaxIdleChunkBytes) return;
  std::lock_guard lock(mutex_);
  if (idle_.size() >= max_idle_buffers_ || capacity > max_idle_bytes_ - std::min(idle_bytes_, max_idle_bytes_)) return;
  idle_.push_back(std::move(block));  // never grows the vector: its capacity was reserved
  idle_bytes_ += capacity;
}

std::size_t ChunkBufferPool::idle_buffers() {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

std::uint64_t ChunkBufferPool::idle_bytes() {
  std::lock_guard lock(mutex_);
  return idle_bytes_;
}

ChunkBufferPool& chunk_buffer_pool() {
  // Never destroyed: an upload task may still return a buffer while the process exits.
  static auto* const kPool = new ChunkBufferPool(kMaxIdleChunkBuffers, kMaxIdleChunkBytes);
  return *kPool;
}

bool is_valid_header_value(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

CommandResult put_chunk(AppState& state, std::string_view chunk, const ChunkTarget& target) {
  // B2 storage has a client of its own with the longer read time-out.
  auto client = is_b2_url(target.upload_url) ? get_b2_http_client() : get_http_client();
  if (!client) return std::unexpected(client.error());

  UploadBodyStream body(chunk, target.transfer_id);
  Request request;
  request.method = "PUT";
  request.url = target.upload_url;
  request.headers = {{"Content-Length", std::to_string(target.length)},
                     {"Content-Type", target.content_type.value_or("application/octet-stream")}};
  request.body_size = target.length;
  request.body_reader = [&body](char* buffer, std::size_t capacity) -> std::optional<std::size_t> {
    return body.read(buffer, capacity);
  };

  auto answer = send_upload_request(state, **client, std::move(request), target.transfer_id);
  if (!answer) return std::unexpected(answer.error());

  if (is_success(answer->head.status)) {
    auto etag = usable_etag(answer->head);
    if (!etag)
      return std::unexpected(
          fmt::format("No ETag returned from S3 for chunk (offset={}, len={})", target.offset, target.length));
    Json result = Json::object();
    result["etag"] = *etag;
    return result;
  }
  return std::unexpected(
      fmt::format("S3 upload returned HTTP {} for chunk (offset={}, len={}): {}",
                  upload_status_text(answer->head.status), target.offset, target.length,
                  body_text_prefix(answer->body, answer->head.header("Content-Type"), kErrorBodyKeepBytes)));
}

CommandResult upload_chunk_from_handle(CommandContext& ctx) {
  ArgReader args(ctx);
  auto handle_id = args.required<std::string>("handleId");
  if (!handle_id) return std::unexpected(handle_id.error());
  auto target = read_target(args);
  if (!target) return std::unexpected(target.error());
  const std::uint64_t offset = target->offset, length = target->length;

  auto not_found = [&] {
    return fmt::format("Upload handle not found: {}. File may have been closed or session expired.", *handle_id);
  };
  auto describe = [&](const std::string& error) {
    return fmt::format("Read failed (offset={}, length={}): {}", offset, length, error);
  };

  // Reads through handles are serialised by this lock, but the chunk's memory is taken between
  // the range check and the read, so no read waits for another's allocation; the PUT runs after.
  auto refused = ctx.state.upload_handles.with([&](auto& handles) -> std::optional<std::string> {
    auto entry = handles.find(*handle_id);
    if (entry == handles.end()) return not_found();
    return refuse_range(offset, length, entry->second->size);
  });
  if (refused) return std::unexpected(*refused);
  auto chunk = take_chunk_buffer(offset, length, describe);
  if (!chunk) return std::unexpected(chunk.error());
  auto read = ctx.state.upload_handles.with([&](auto& handles) -> std::expected<void, std::string> {
    // Looked up again: a close since the check has closed the file, and then counts as having come
    // first. Handle ids are never reused, so an entry found is the one that was checked.
    auto entry = handles.find(*handle_id);
    if (entry == handles.end()) return std::unexpected(not_found());
    const UploadHandle& handle = *entry->second;
    // The file must be the one opened, unchanged, before the read and after it: a chunk read while
    // the file was being rewritten would mix two versions of it in the stored object. A read cut
    // short by the file shrinking under it is reported as the change it is.
    if (auto change = open_file_change(handle.opened, handle.file.get(), &handle.path)) return std::unexpected(*change);
    auto done = read_chunk(handle.file.get(), offset, *chunk, describe);
    if (auto change = open_file_change(handle.opened, handle.file.get(), &handle.path)) return std::unexpected(*change);
    return done;
  });
  if (!read) return std::unexpected(read.error());
  return put_chunk(ctx.state, chunk->bytes(), *target);
}

CommandResult upload_chunk_to_url(CommandContext& ctx) {
  ArgReader args(ctx);
  auto path = args.required<std::string>("filePath");
  if (!path) return std::unexpected(path.error());
  auto target = read_target(args);
  if (!target) return std::unexpected(target.error());
  // The identity the caller recorded for the file, when it has one: a file renamed over the path
  // since then is another file, whatever its size.
  auto file_id = args.optional<std::string>("fileId");
  if (!file_id) return std::unexpected(file_id.error());
  if (auto problem = upload_path_problem(*path)) return std::unexpected(*problem);
  const std::uint64_t offset = target->offset, length = target->length;

  std::expected<ChunkBuffer, std::string> chunk;
  {
    auto file = open_regular_read_only(*path);
    if (!file) return std::unexpected(fmt::format("Cannot open file: {} \u2014 does it still exist?", file.error()));
    struct stat st {};
    if (::fstat(file->get(), &st) != 0)
      return std::unexpected(fmt::format("Cannot read file metadata: {}", os_error_text(errno)));
    if (*file_id && **file_id != file_identity(st))
      return std::unexpected(std::string("File changed during upload: replaced on disk"));
    const UploadFileStamp opened = file_stamp(st);
    if (auto refused = refuse_range(offset, length, opened.size)) return std::unexpected(*refused);
    auto describe = [&](const std::string& error) {
      return fmt::format("Read failed (offset={}, length={}, fileSize={}): {}", offset, length, opened.size, error);
    };
    chunk = take_chunk_buffer(offset, length, describe);
    if (!chunk) return std::unexpected(chunk.error());
    auto read = read_chunk(file->get(), offset, *chunk, describe);
    // Size and modification time the same after the read as before it: no edit landed in between
    // (and a read cut short by the file shrinking is reported as that change).
    if (auto change = open_file_change(opened, file->get(), nullptr)) return std::unexpected(*change);
    if (!read) return std::unexpected(read.error());
  }
  return put_chunk(ctx.state, chunk->bytes(), *target);
}

}  // namespace zamrel
