// Writing a whole buffer to a descriptor: retried after EINTR, continued after a short write, and
// ended with an error when a call accepts no bytes, so a descriptor that takes nothing never spins.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace zamrel {

// Why a write stopped: the errno of the call that failed, or 0 when a call accepted none of a
// non-empty rest. Callers that report the system's reason keep the number, not just a text.
struct WriteError {
  int error_number = 0;
};

// The I/O layer's text: the system's message with " (os error N)", or "failed to write whole
// buffer" for a call that accepted nothing.
std::string write_error_text(const WriteError& error);

// The call each piece goes through, in the shape of write(2).
using WriteCall = ssize_t (*)(int fd, const void* data, std::size_t size);

std::expected<void, WriteError> write_all(int fd, std::string_view bytes, WriteCall call);
std::expected<void, WriteError> write_all(int fd, std::string_view bytes);
// Through send(2) with MSG_NOSIGNAL: a peer that has gone gives EPIPE instead of a SIGPIPE that
// would end the process.
std::expected<void, WriteError> send_all(int fd, std::string_view bytes);

// Writes `text` as the whole content of the file at `path`, created or truncated with mode 0600
// (also when it existed with another), without following a link at that name, and synced to stable
// storage before it returns. The text of a failure is the I/O layer's.
std::expected<void, std::string> write_private_file_synced(const char* path, std::string_view text);

}  // namespace zamrel
