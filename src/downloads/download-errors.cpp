// The I/O error form, the drive text and status wording of the download side.
#include "downloads/download-errors.h"

#include <cerrno>

#include <fmt/format.h>

#include "runtime/os-error.h"

namespace zamrel {
namespace {

// Both pointers refer to string literals, so a copy can be returned and kept freely without owning
// anything.
struct Category {
  const char* code;
  const char* kind;
};

// The standard short description of an error category; only the six named codes bind, the rest
// are reported as EIO with the category's own words.
Category category_of(int error_number) {
  switch (error_number) {
    case ENOENT: return {"ENOENT", "entity not found"};
    case EACCES:
    // EPERM is folded into EACCES, code included: error 1 reads "Operation not permitted (os error
    // 1) (EACCES: permission denied)", so only the system's part still tells the two apart.
    case EPERM: return {"EACCES", "permission denied"};
    case EROFS: return {"EROFS", "read-only filesystem or storage medium"};
    case ENOSPC: return {"ENOSPC", "no storage space"};
    case EBUSY: return {"EBUSY", "resource busy"};
    case EINTR: return {"EINTR", "operation interrupted"};
    // From here down the code is EIO and only the kind text differs. A full quota is therefore not
    // reported under ENOSPC, and a caller matching on the code sees it like any other I/O failure.
    case EDQUOT: return {"EIO", "filesystem quota exceeded"};
    case ETIMEDOUT: return {"EIO", "timed out"};
    case EEXIST: return {"EIO", "entity already exists"};
    case EISDIR: return {"EIO", "is a directory"};
    case ENOTDIR: return {"EIO", "not a directory"};
    case ENOTEMPTY: return {"EIO", "directory not empty"};
    case ELOOP: return {"EIO", "filesystem loop or indirection limit (e.g. symlink loop)"};
    case EXDEV: return {"EIO", "cross-device link or rename"};
    case ENAMETOOLONG: return {"EIO", "filename too long"};
    case EFBIG: return {"EIO", "file too large"};
    case EINVAL: return {"EIO", "invalid input parameter"};
    // On Linux and macOS EAGAIN has this same value, so it is covered here; a separate case for it
    // would be a duplicate label and not compile.
    case EWOULDBLOCK: return {"EIO", "operation would block"};
    case ETXTBSY: return {"EIO", "executable file busy"};
    case EMLINK: return {"EIO", "too many links"};
    case ESTALE: return {"EIO", "stale network file handle"};
    case ENOMEM: return {"EIO", "out of memory"};
    default: return {"EIO", "uncategorized error"};
  }
}

}  // namespace

// Message and kind stay empty because both are derived from the number when the text is built. The
// number must not be 0, since 0 marks an error that carries its own message.
IoError os_io_error(int error_number) { return IoError{error_number, {}, {}}; }

// With os_error 0 the formatter uses these two texts: under the context "Write failed" the result
// is "Write failed: failed to write whole buffer (EIO: write zero)".
IoError write_zero_error() { return IoError{0, "failed to write whole buffer", "write zero"}; }

// The number decides: nonzero is taken as the system's error, while 0 means the write stopped
// without one.
IoError write_io_error(const WriteError& error) {
  return error.error_number != 0 ? os_io_error(error.error_number) : write_zero_error();
}

// Looks the number up unconditionally, whereas the overload below falls back to the stored message
// when the number is 0.
std::string io_error_description(int error_number) { return os_error_text(error_number); }

std::string io_error_description(const IoError& error) {
  return error.os_error != 0 ? os_error_text(error.os_error) : error.message;
}

std::string map_download_io_error(std::string_view context, const IoError& error) {
  // A nonzero number wins: a message or kind set beside it is ignored, and the category supplies
  // both code and kind.
  if (error.os_error != 0) {
    Category category = category_of(error.os_error);
    return fmt::format("{}: {} ({}: {})", context, os_error_text(error.os_error), category.code, category.kind);
  }
  // Errors without a system number carry the code EIO whatever their kind, and an empty kind is
  // worded as "other error" so the parentheses keep their shape.
  return fmt::format("{}: {} (EIO: {})", context, error.message, error.kind.empty() ? "other error" : error.kind);
}

// Goes through the struct overload so both produce one format. For ENOSPC on Linux, "Write failed"
// becomes "Write failed: No space left on device (os error 28) (ENOSPC: no storage space)".
std::string map_download_io_error(std::string_view context, int error_number) {
  return map_download_io_error(context, os_io_error(error_number));
}

// Only builds the wording and removes no file. The leading marker is part of what callers match
// on, so rewording the sentence must leave it intact.
std::string source_replaced_text() {
  return "SOURCE_CHANGED: the server's object is not the one the partial file began with (object replaced?) — "
         "partial discarded, restart the download";
}

// Both parameters have the same type, so swapped arguments compile silently; the expected size
// comes first.
std::string size_mismatch_text(std::uint64_t expected, std::uint64_t got) {
  return fmt::format("File size mismatch: expected {} bytes, got {} bytes", expected, got);
}

// Here the size found on disk comes first and the count written second: (4096, 8192) reads "4096
// bytes on disk, 8192 written".
std::string cut_short_text(std::uint64_t on_disk, std::uint64_t written) {
  return fmt::format(
      "Partial download was cut short by another program: {} bytes on disk, {} written — partial discarded, restart "
      "the download",
      on_disk, written);
}

// The mount point is inserted as given, so an empty one leaves empty quotes while the EDRIVE
// marker still appears.
std::string edrive_text(std::string_view mount_point) {
  return fmt::format(
      "Drive '{}' isn't connected (EDRIVE: target volume is not mounted). Plug the drive back in and the download "
      "will resume automatically.",
      mount_point);
}

std::string status_text(long status) {
  // Stays null for a number without a case below, which is how the last line tells known from
  // unknown.
  const char* phrase = nullptr;
  switch (status) {
    case 100: phrase = "Continue"; break;
    case 101: phrase = "Switching Protocols"; break;
    case 102: phrase = "Processing"; break;
    case 200: phrase = "OK"; break;
    case 201: phrase = "Created"; break;
    case 202: phrase = "Accepted"; break;
    case 203: phrase = "Non Authoritative Information"; break;
    case 204: phrase = "No Content"; break;
    case 205: phrase = "Reset Content"; break;
    case 206: phrase = "Partial Content"; break;
    case 207: phrase = "Multi-Status"; break;
    case 208: phrase = "Already Reported"; break;
    case 226: phrase = "IM Used"; break;
    case 300: phrase = "Multiple Choices"; break;
    case 301: phrase = "Moved Permanently"; break;
    case 302: phrase = "Found"; break;
    case 303: phrase = "See Other"; break;
    case 304: phrase = "Not Modified"; break;
    case 305: phrase = "Use Proxy"; break;
    case 307: phrase = "Temporary Redirect"; break;
    case 308: phrase = "Permanent Redirect"; break;
    case 400: phrase = "Bad Request"; break;
    case 401: phrase = "Unauthorized"; break;
    case 402: phrase = "Payment Required"; break;
    case 403: phrase = "Forbidden"; break;
    case 404: phrase = "Not Found"; break;
    case 405: phrase = "Method Not Allowed"; break;
    case 406: phrase = "Not Acceptable"; break;
    case 407: phrase = "Proxy Authentication Required"; break;
    case 408: phrase = "Request Timeout"; break;
    case 409: phrase = "Conflict"; break;
    case 410: phrase = "Gone"; break;
    case 411: phrase = "Length Required"; break;
    case 412: phrase = "Precondition Failed"; break;
    case 413: phrase = "Payload Too Large"; break;
    case 414: phrase = "URI Too Long"; break;
    case 415: phrase = "Unsupported Media Type"; break;
    case 416: phrase = "Range Not Satisfiable"; break;
    case 417: phrase = "Expectation Failed"; break;
    case 418: phrase = "I'm a teapot"; break;
    case 421: phrase = "Misdirected Request"; break;
    case 422: phrase = "Unprocessable Entity"; break;
    case 423: phrase = "Locked"; break;
    case 424: phrase = "Failed Dependency"; break;
    case 426: phrase = "Upgrade Required"; break;
    case 428: phrase = "Precondition Required"; break;
    case 429: phrase = "Too Many Requests"; break;
    case 431: phrase = "Request Header Fields Too Large"; break;
    case 451: phrase = "Unavailable For Legal Reasons"; break;
    case 500: phrase = "Internal Server Error"; break;
    case 501: phrase = "Not Implemented"; break;
    case 502: phrase = "Bad Gateway"; break;
    case 503: phrase = "Service Unavailable"; break;
    case 504: phrase = "Gateway Timeout"; break;
    case 505: phrase = "HTTP Version Not Supported"; break;
    case 506: phrase = "Variant Also Negotiates"; break;
    case 507: phrase = "Insufficient Storage"; break;
    case 508: phrase = "Loop Detected"; break;
    case 510: phrase = "Not Extended"; break;
    case 511: phrase = "Network Authentication Required"; break;
    // Gaps inside the ranges end here too, such as 306, not just numbers beyond them.
    default: break;
  }
  // The number is printed in either case. The fallback also keeps a null C string away from fmt,
  // which rejects one with an exception.
  return fmt::format("{} {}", status, phrase ? phrase : "<unknown status code>");
}

}  // namespace zamrel
