// Opening upload source files: the read-only open that refuses anything but a regular file without
// ever blocking on it, and the exact read of a chunk that the handle and by-path commands share.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "runtime/unique-fd.h"

namespace zamrel {

// Opens `path` read-only. A directory, FIFO, socket or device is refused with an I/O error text
// (a FIFO without a writer would otherwise hold the task for ever).
std::expected<UniqueFd, std::string> open_regular_read_only(const std::string& path);

// The check every upload command makes on the path it is given before touching the file: absolute,
// without "." or ".." components ("Invalid file path: ...").
std::optional<std::string> upload_path_problem(const std::string& path);

// Size of the open file, or the I/O error text.
std::expected<std::uint64_t, std::string> open_file_size(int fd);

// Reads exactly `length` bytes at the file's current position, repeating short and interrupted
// reads; an early end of file is "failed to fill whole buffer".
std::expected<void, std::string> read_exact(int fd, char* buffer, std::uint64_t length);

}  // namespace zamrel
