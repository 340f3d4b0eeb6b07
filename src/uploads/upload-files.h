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

// How the file now described by `now` differs from `was` ("File changed during upload: ..."), or
// nothing when size, modification time and identity are all the same.
std::optional<std::string> file_change(const UploadFileStamp& was, const struct stat& now);

// The same comparison against the open file (fstat) and, when `path` is given, against the file the
// path names now (stat, following links): a file renamed over the path, or deleted and made again,
// has another identity even when the open file itself is untouched.
std::optional<std::string> open_file_change(const UploadFileStamp& was, int fd, const std::string* path);

}  // namespace zamrel
