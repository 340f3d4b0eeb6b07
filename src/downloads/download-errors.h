// The texts every download failure is reported with: the I/O form with its code and kind, the
// unplugged-drive (EDRIVE) text and HTTP status wording. Callers on the page classify failures by
// these substrings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/fd-io.h"

namespace zamrel {

// An I/O failure: an operating-system error number, or (os_error 0) an error of our own with its
// message and the kind text it is reported under ("write zero", "other error", ...).
struct IoError {
  int os_error = 0;
  std::string message;
  std::string kind;
};

IoError os_io_error(int error_number);
// A write that accepted no bytes.
IoError write_zero_error();
// The I/O error a failed write_all amounts to: its errno, or a write that accepted nothing.
IoError write_io_error(const WriteError& error);

// "{context}: {description} ({code}: {kind})", e.g.
// "Failed to open partial download: No such file or directory (os error 2) (ENOENT: entity not found)".
std::string map_download_io_error(std::string_view context, const IoError& error);
std::string map_download_io_error(std::string_view context, int error_number);
// The description part alone: the system's message and " (os error N)", or the error's message.
std::string io_error_description(const IoError& error);
std::string io_error_description(int error_number);

// The SOURCE_CHANGED text for an answer whose validator is not the one recorded when the partial
// file began (same size or not): the bytes on disk are of another version of the object.
std::string source_replaced_text();

// "File size mismatch: expected {expected} bytes, got {got} bytes": a body or a file of another
// size than the object's.
std::string size_mismatch_text(std::uint64_t expected, std::uint64_t got);

// "Partial download was cut short by another program: {on disk} bytes on disk, {written} written —
// partial discarded, restart the download".
std::string cut_short_text(std::uint64_t on_disk, std::uint64_t written);

// "Drive '{mount}' isn't connected (EDRIVE: target volume is not mounted). Plug the drive back in
// and the download will resume automatically."
std::string edrive_text(std::string_view mount_point);

// "404 Not Found"; a number without a standard phrase gives "599 <unknown status code>".
std::string status_text(long status);

}  // namespace zamrel
