// Opening upload source files: the read-only open that refuses anything but a regular file without
// ever blocking on it, the exact read of a chunk that the handle and by-path commands share, and the
// stamp that tells whether a file changed while it was being uploaded.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "runtime/unique-fd.h"
#include "state/app-state.h"

namespace zamrel {

// Opens `path` read-only with O_NONBLOCK, so that a FIFO without a writer cannot hold the task, and
// reads the open file's metadata into `st`. O_NONBLOCK is cleared again for a regular file only;
// anything else is left for the caller to refuse. The error is the failed call's errno.
std::expected<UniqueFd, int> open_read_only(const std::string& path, struct stat& st);

// Opens `path` read-only. A directory, FIFO, socket or device is refused with an I/O error text
// (a FIFO without a writer would otherwise hold the task for ever).
std::expected<UniqueFd, std::string> open_regular_read_only(const std::string& path);

// The check every upload command makes on the path it is given before touching the file: absolute,
// without "." or ".." components ("Invalid file path: ...").
std::optional<std::string> upload_path_problem(const std::string& path);

// Reads exactly `length` bytes, repeating short and interrupted reads: at the file's current position,
// or at `offset` without moving it; an early end of file is "failed to fill whole buffer".
std::expected<void, std::string> read_exact(int fd, char* buffer, std::uint64_t length,
                                            std::optional<std::uint64_t> offset = std::nullopt);

// The modification time in whole milliseconds since the epoch; none before the epoch.
std::optional<std::uint64_t> mtime_millis(const struct stat& st);

UploadFileStamp file_stamp(const struct stat& st);

// How the file now described by `now` differs from `was` in identity, size or modification time
// ("File changed during upload: ..."), or nothing when they are all the same.
std::optional<std::string> file_change(const UploadFileStamp& was, const struct stat& now);

// The same comparison against a file a command opened by path (fstat), its change time included:
// a file written while the command read it, even with its modification time put back, is seen.
std::optional<std::string> open_file_change(const UploadFileStamp& was, int fd);

// Whether the file of an open handle is still the one it opened, unchanged: its identity, size and
// modification time as they were, and a change time that moved only with a move, rename, link or
// delete of the file. Its path counts only when it names another file now; a file moved away or
// deleted goes on from the open descriptor, which still reads it as it was opened.
std::optional<std::string> handle_file_change(UploadHandle& handle);

}  // namespace zamrel
