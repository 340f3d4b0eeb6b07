// The one write-everything loop; every writer of files, pipes and sockets goes through it.
#include "runtime/fd-io.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/os-error.h"
#include "runtime/unique-fd.h"

namespace zamrel {

std::string write_error_text(const WriteError& error) {
  if (error.error_number == 0) return "failed to write whole buffer";
  return os_error_text(error.error_number);
}

std::expected<void, WriteError> write_all(int fd, std::string_view bytes, WriteCall call) {
  while (!bytes.empty()) {
    const ssize_t n = call(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(WriteError{errno});
    }
    if (n == 0) return std::unexpected(WriteError{0});
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, WriteError> write_all(int fd, std::string_view bytes) { return write_all(fd, bytes, ::write); }

std::expected<void, WriteError> send_all(int fd, std::string_view bytes) {
  constexpr WriteCall kSendWithoutSignal = [](int socket, const void* data, std::size_t size) {
    return ::send(socket, data, size, MSG_NOSIGNAL);
  };
  return write_all(fd, bytes, kSendWithoutSignal);
}

std::expected<void, std::string> write_private_file_synced(const char* path, std::string_view text) {
  constexpr mode_t kPrivateFileMode = 0600;
  UniqueFd fd(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode));
  if (!fd) return std::unexpected(os_error_text(errno));
  // The mode of a file that was already there is set too: it may hold what the new text holds.
  ::fchmod(fd.get(), kPrivateFileMode);
  if (auto written = write_all(fd.get(), text); !written) return std::unexpected(write_error_text(written.error()));
  if (::fsync(fd.get()) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

}  // namespace zamrel
