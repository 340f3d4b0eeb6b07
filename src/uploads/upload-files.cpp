// The upload file handle table and the pre-resume file check (open_upload_file, close_upload_file
// and validate_file_for_upload), and the stamp that every chunk read compares the file with.
#include "uploads/upload-files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "bridge/command-args.h"
#include "runtime/file-identity.h"
#include "runtime/local-path.h"
#include "runtime/os-error.h"
#include "uploads/commands.h"

namespace zamrel {

std::expected<UniqueFd, int> open_read_only(const std::string& path, struct stat& st) {
  // O_NONBLOCK so that opening a FIFO returns at once; reads of a regular file ignore it, but it is
  // cleared for them all the same so that the descriptor behaves like any other.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::unexpected(errno);
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
  if (S_ISREG(st.st_mode)) {
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(errno);
  }
  return fd;
}

std::expected<UniqueFd, std::string> open_regular_read_only(const std::string& path) {
  struct stat st {};
  auto fd = open_read_only(path, st);
  if (!fd) return std::unexpected(os_error_text(fd.error()));
  if (S_ISDIR(st.st_mode)) return std::unexpected(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(os_error_text(EINVAL));
  return std::move(*fd);
}

std::optional<std::string> upload_path_problem(const std::string& path) {
  return absolute_path_problem(path, "file", "path");
}

std::expected<void, std::string> read_exact(int fd, char* buffer, std::uint64_t length,
                                            std::optional<std::uint64_t> offset) {
  std::uint64_t done = 0;
  while (done < length) {
    const auto want = static_cast<std::size_t>(length - done);
    const ssize_t n =
        offset ? ::pread(fd, buffer + done, want, static_cast<off_t>(*offset + done)) : ::read(fd, buffer + done, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (n == 0) return std::unexpected(std::string("failed to fill whole buffer"));
    done += static_cast<std::uint64_t>(n);
  }
  return {};
}

std::optional<std::uint64_t> mtime_millis(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
         static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

UploadFileStamp file_stamp(const struct stat& st) {
  return UploadFileStamp{
      .size = static_cast<std::uint64_t>(st.st_size),
      .mtime_seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec),
      .mtime_nanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec),
      .ctime_seconds = static_cast<std::int64_t>(st.st_ctim.tv_sec),
      .ctime_nanoseconds = static_cast<std::int64_t>(st.st_ctim.tv_nsec),
      .device = device_number(st),
      .inode = inode_number(st),
      .links = static_cast<std::uint64_t>(st.st_nlink),
  };
}

namespace {

constexpr const char* kModifiedText = "File changed during upload: modified since it was opened";

bool same_change_time(const UploadFileStamp& was, const UploadFileStamp& is) {
  return is.ctime_seconds == was.ctime_seconds && is.ctime_nanoseconds == was.ctime_nanoseconds;
}

std::string cannot_check(int error) {
  return fmt::format("File changed during upload: cannot check it: {}", os_error_text(error));
}

}  // namespace

std::optional<std::string> file_change(const UploadFileStamp& was, const struct stat& now) {
  const UploadFileStamp is = file_stamp(now);
  if (is.device != was.device || is.inode != was.inode)
    return std::string("File changed during upload: replaced on disk");
  if (is.size != was.size)
    return fmt::format("File changed during upload: size was {} bytes, now {}", was.size, is.size);
  if (is.mtime_seconds != was.mtime_seconds || is.mtime_nanoseconds != was.mtime_nanoseconds)
    return std::string(kModifiedText);
  return std::nullopt;
}

std::optional<std::string> open_file_change(const UploadFileStamp& was, int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return cannot_check(errno);
  if (auto change = file_change(was, st)) return change;
  if (!same_change_time(was, file_stamp(st))) return std::string(kModifiedText);
  return std::nullopt;
}

std::optional<std::string> handle_file_change(UploadHandle& handle) {
  std::lock_guard look(handle.look_mutex);
  struct stat st {};
  if (::fstat(handle.file.get(), &st) != 0) return cannot_check(errno);
  if (auto change = file_change(handle.opened, st)) return change;
  // A path that cannot be looked at names nothing we could upload instead.
  struct stat at_path {};
  const bool path_names_a_file = ::stat(handle.path.c_str(), &at_path) == 0;
  const bool named = path_names_a_file && device_number(at_path) == handle.opened.device &&
                     inode_number(at_path) == handle.opened.inode;
  if (path_names_a_file && !named) return std::string("File changed during upload: replaced on disk");
  const UploadFileStamp is = file_stamp(st);
  // Moving, renaming, linking or deleting the file sets its change time, and so does any write; a
  // change time that moved while its links and its path stayed as they were is a write whose
  // modification time was put back (as "touch -r" does).
  const bool relinked = is.links != handle.last_look.links || named != handle.path_named_it;
  if (!same_change_time(handle.last_look, is) && !relinked) return std::string(kModifiedText);
  handle.last_look = is;
  handle.path_named_it = named;
  return std::nullopt;
}

namespace {

// What the front end is told about a file it checks; `st` is none when its metadata could not be read.
Json validation(bool valid, const struct stat* st, std::optional<std::string> reason) {
  Json result = Json::object();
  result["valid"] = valid;
  result["currentSize"] = st ? static_cast<std::uint64_t>(st->st_size) : 0;
  const auto mtime = st ? mtime_millis(*st) : std::nullopt;
  result["currentMtime"] = mtime ? Json(*mtime) : Json(nullptr);
  result["fileId"] = st ? Json(file_identity(*st)) : Json(nullptr);
  if (reason) result["reason"] = *reason;
  return result;
}

std::string not_regular(const std::string& path) { return fmt::format("Not a regular file: {}", path); }

}  // namespace

CommandResult open_upload_file(CommandContext& ctx) {
  auto path = ArgReader(ctx).required<std::string>("filePath");
  if (!path) return std::unexpected(path.error());
  if (auto problem = upload_path_problem(*path)) return std::unexpected(*problem);

  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) return std::unexpected(fmt::format("File not found: {}", *path));
  // A FIFO would hold every read until a writer comes, a device never ends, a directory has no bytes.
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular(*path));
  auto file = open_read_only(*path, st);
  if (!file) return std::unexpected(fmt::format("Cannot open file: {} \u2014 {}", *path, os_error_text(file.error())));
  // Looked at again on the open file: the path may name something else since the first look.
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular(*path));

  // Taken only once the file is open, so a failed open uses up no number.
  std::uint64_t number = ctx.state.next_upload_handle.fetch_add(1);
  std::string handle_id = fmt::format("upload_handle_{}", number);
  const UploadFileStamp stamp = file_stamp(st);
  auto entry = std::make_shared<UploadHandle>();
  entry->size = stamp.size;
  entry->file = std::move(*file);
  entry->path = *path;
  entry->opened = stamp;
  entry->last_look = stamp;
  ctx.state.upload_handles.with([&](auto& handles) { handles[handle_id] = std::move(entry); });

  Json result = Json::object();
  result["handleId"] = handle_id;
  result["fileSize"] = stamp.size;
  result["fileId"] = file_identity(st);
  const auto mtime = mtime_millis(st);
  result["mtimeMs"] = mtime ? Json(*mtime) : Json(nullptr);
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
  if (auto problem = upload_path_problem(*path)) return validation(false, nullptr, *problem);

  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) return validation(false, nullptr, fmt::format("File not found: {}", *path));
  if (::stat(path->c_str(), &st) != 0)
    return validation(false, nullptr, fmt::format("Cannot read file metadata: {}", os_error_text(errno)));

  if (!S_ISREG(st.st_mode)) return validation(false, &st, not_regular(*path));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size == 0) return validation(false, &st, "File is empty");
  if (*expected_size && **expected_size != size)
    return validation(false, &st,
                      fmt::format("File size changed: was {} bytes, now {} bytes. File may have been modified while "
                                  "paused.",
                                  **expected_size, size));

  // Without blocking, so that a FIFO put in the file's place since the stat cannot hold the task.
  struct stat opened {};
  auto fd = open_read_only(*path, opened);
  if (!fd) return validation(false, &st, fmt::format("Cannot open file for reading: {}", os_error_text(fd.error())));
  if (!S_ISREG(opened.st_mode)) return validation(false, &st, not_regular(*path));
  char byte = 0;
  if (auto read = read_exact(fd->get(), &byte, 1); !read)
    return validation(false, &st, fmt::format("File is not readable: {}", read.error()));
  return validation(true, &st, std::nullopt);
}

}  // namespace zamrel
