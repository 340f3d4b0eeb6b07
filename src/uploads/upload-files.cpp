// The upload file handle table and the pre-resume file check: open_upload_file,
// close_upload_file and validate_file_for_upload.
#include "uploads/upload-files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "bridge/command-args.h"
#include "runtime/local-path.h"
#include "runtime/os-error.h"
#include "uploads/commands.h"

namespace zamrel {

std::expected<UniqueFd, std::string> open_regular_read_only(const std::string& path) {
  // O_NONBLOCK so that opening a FIFO returns at once; it has no effect on regular files.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::unexpected(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(os_error_text(EINVAL));
  return fd;
}

std::optional<std::string> upload_path_problem(const std::string& path) {
  return absolute_path_problem(path, "file", "path");
}

std::expected<std::uint64_t, std::string> open_file_size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(os_error_text(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

std::expected<void, std::string> read_exact(int fd, char* buffer, std::uint64_t length) {
  std::uint64_t done = 0;
  while (done < length) {
    ssize_t n = ::read(fd, buffer + done, static_cast<std::size_t>(length - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (n == 0) return std::unexpected(std::string("failed to fill whole buffer"));
    done += static_cast<std::uint64_t>(n);
  }
  return {};
}

namespace {

// Milliseconds since the epoch, rounded down; none for a time before the epoch.
std::optional<std::uint64_t> mtime_millis(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
         static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

Json validation(bool valid, std::uint64_t size, std::optional<std::uint64_t> mtime, std::optional<std::string> reason) {
  Json result = Json::object();
  result["valid"] = valid;
  result["currentSize"] = size;
  result["currentMtime"] = mtime ? Json(*mtime) : Json(nullptr);
  if (reason) result["reason"] = *reason;
  return result;
}

}  // namespace

CommandResult open_upload_file(CommandContext& ctx) {
  auto path = ArgReader(ctx).required<std::string>("filePath");
  if (!path) return std::unexpected(path.error());
  if (auto problem = upload_path_problem(*path)) return std::unexpected(*problem);

  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) return std::unexpected(fmt::format("File not found: {}", *path));
  auto file = open_regular_read_only(*path);
  if (!file) return std::unexpected(fmt::format("Cannot open file: {} \u2014 {}", *path, file.error()));
  auto size = open_file_size(file->get());
  if (!size) return std::unexpected(fmt::format("Cannot read file metadata: {}", size.error()));

  // Taken only once the file is open, so a failed open uses up no number.
  std::uint64_t number = ctx.state.next_upload_handle.fetch_add(1);
  std::string handle_id = fmt::format("upload_handle_{}", number);
  auto entry = std::make_shared<UploadHandle>(UploadHandle{*size, std::move(*file)});
  ctx.state.upload_handles.with([&](auto& handles) { handles[handle_id] = std::move(entry); });

  Json result = Json::object();
  result["handleId"] = handle_id;
  result["fileSize"] = *size;
  return result;
}

CommandResult close_upload_file(CommandContext& ctx) {
  auto handle_id = ArgReader(ctx).required<std::string>("handleId");
  if (!handle_id) return std::unexpected(handle_id.error());
  // The entry owns the file, so erasing it closes the descriptor; chunk reads hold this same lock.
  bool removed = ctx.state.upload_handles.with([&](auto& handles) { return handles.erase(*handle_id) > 0; });
  return Json(removed);
}

CommandResult validate_file_for_upload(CommandContext& ctx) {
  ArgReader args(ctx);
  auto path = args.required<std::string>("filePath");
  if (!path) return std::unexpected(path.error());
  auto expected_size = args.optional<std::uint64_t>("expectedSize");
  if (!expected_size) return std::unexpected(expected_size.error());
  if (auto problem = upload_path_problem(*path)) return validation(false, 0, std::nullopt, *problem);

  struct stat st {};
  if (::stat(path->c_str(), &st) != 0)
    return validation(false, 0, std::nullopt, fmt::format("File not found: {}", *path));
  if (::stat(path->c_str(), &st) != 0)
    return validation(false, 0, std::nullopt, fmt::format("Cannot read file metadata: {}", os_error_text(errno)));

  const auto size = static_cast<std::uint64_t>(st.st_size);
  const auto mtime = mtime_millis(st);
  if (size == 0) return validation(false, size, mtime, "File is empty");
  if (*expected_size && **expected_size != size)
    return validation(false, size, mtime,
                      fmt::format("File size changed: was {} bytes, now {} bytes. File may have been modified while "
                                  "paused.",
                                  **expected_size, size));

  // Non-blocking, so that a FIFO (or a file replaced by one since the stat) cannot hold the task.
  UniqueFd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return validation(false, size, mtime, fmt::format("Cannot open file for reading: {}", os_error_text(errno)));
  char byte = 0;
  if (auto read = read_exact(fd.get(), &byte, 1); !read)
    return validation(false, size, mtime, fmt::format("File is not readable: {}", read.error()));
  return validation(true, size, mtime, std::nullopt);
}

}  // namespace zamrel
