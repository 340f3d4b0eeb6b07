// The two chunk commands and the PUT they share. The chunk is read from its file as its body goes
// out, straight into the HTTP client's buffer, as `curl -T` does: no chunk is held in memory
// whole. A chunk with a transfer id is sent on a task of its own whose abort handle sits in
// upload_requests, so that pausing the transfer stops it mid-body; the paused mark is looked at
// again after registering, which closes the gap between the first look and the registration.
#include "uploads/chunk-upload.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <limits>
#include <memory>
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

CommandResult put_body(AppState& state, UploadBodyStream& body, const ChunkTarget& target) {
  // B2 storage has a client of its own with the longer read time-out.
  auto client = is_b2_url(target.upload_url) ? get_b2_http_client() : get_http_client();
  if (!client) return std::unexpected(client.error());

  Request request;
  request.method = "PUT";
  request.url = target.upload_url;
  request.headers = {{"Content-Length", std::to_string(target.length)},
                     {"Content-Type", target.content_type.value_or("application/octet-stream")}};
  request.body_size = target.length;
  request.body_reader = [&body](char* buffer, std::size_t capacity) -> std::optional<std::size_t> {
    const std::size_t handed = body.read(buffer, capacity);
    if (body.failure()) return std::nullopt;
    return handed;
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

CommandResult put_file_chunk(AppState& state, ChunkFileSource source, const ChunkTarget& target) {
  UploadBodyStream body(std::move(source), target.length, target.transfer_id);
  auto put = put_body(state, body, target);
  // A failed read or a changed file stops the body, and says why in place of the PUT's outcome.
  if (body.failure()) return std::unexpected(*body.failure());
  return put;
}

}  // namespace

bool is_valid_header_value(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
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

  auto held =
      ctx.state.upload_handles.with([&](auto& handles) -> std::expected<std::shared_ptr<UploadHandle>, std::string> {
        auto entry = handles.find(*handle_id);
        if (entry == handles.end()) return std::unexpected(not_found());
        UploadHandle& handle = *entry->second;
        if (auto refused = refuse_range(offset, length, handle.size)) return std::unexpected(*refused);
        // The file must be the one opened, unchanged, before the read and after it: a chunk read while
        // the file was being rewritten would mix two versions of it in the stored object.
        if (auto change = handle_file_change(handle)) return std::unexpected(*change);
        return entry->second;
      });
  if (!held) return std::unexpected(held.error());
  // Held while its chunk is read: a close meanwhile takes the handle out of the table, and its file
  // is closed once the chunks already under way have been read.
  std::shared_ptr<UploadHandle> handle = std::move(*held);
  ChunkFileSource source{
      .fd = handle->file.get(),
      .offset = offset,
      .changed = [handle] { return handle_file_change(*handle); },
      .describe = describe,
  };
  return put_file_chunk(ctx.state, std::move(source), *target);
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

  auto file = open_regular_read_only(*path);
  if (!file) return std::unexpected(fmt::format("Cannot open file: {} \u2014 does it still exist?", file.error()));
  struct stat st {};
  if (::fstat(file->get(), &st) != 0)
    return std::unexpected(fmt::format("Cannot read file metadata: {}", os_error_text(errno)));
  if (*file_id && **file_id != file_identity(st))
    return std::unexpected(std::string("File changed during upload: replaced on disk"));
  const UploadFileStamp opened = file_stamp(st);
  if (auto refused = refuse_range(offset, length, opened.size)) return std::unexpected(*refused);
  // Size, modification and change time the same after the read as before it: no edit landed in between.
  const int fd = file->get();
  ChunkFileSource source{
      .fd = fd,
      .offset = offset,
      .changed = [opened, fd] { return open_file_change(opened, fd); },
      .describe =
          [offset, length, size = opened.size](const std::string& error) {
            return fmt::format("Read failed (offset={}, length={}, fileSize={}): {}", offset, length, size, error);
          },
  };
  return put_file_chunk(ctx.state, std::move(source), *target);
}

}  // namespace zamrel
