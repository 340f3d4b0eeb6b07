// The I/O error form, the drive text, status wording and the volume rule of the download side.
#include "downloads/download-errors.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "runtime/os-error.h"
#include "runtime/utf8.h"

namespace zamrel {
namespace {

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
    case EPERM: return {"EACCES", "permission denied"};
    case EROFS: return {"EROFS", "read-only filesystem or storage medium"};
    case ENOSPC: return {"ENOSPC", "no storage space"};
    case EBUSY: return {"EBUSY", "resource busy"};
    case EINTR: return {"EINTR", "operation interrupted"};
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
    case EWOULDBLOCK: return {"EIO", "operation would block"};
    case ETXTBSY: return {"EIO", "executable file busy"};
    case EMLINK: return {"EIO", "too many links"};
    case ESTALE: return {"EIO", "stale network file handle"};
    case ENOMEM: return {"EIO", "out of memory"};
    default: return {"EIO", "uncategorized error"};
  }
}

std::string read_text_file(const char* path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Decodes the \ooo escapes the kernel writes for blanks, tabs, newlines and backslashes.
std::string unescape_mount_field(std::string_view field) {
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) && octal(field[i + 3])) {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(field[i]);
  }
  return out;
}

// The first path component after `prefix`, or empty.
std::string_view component_after(std::string_view text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return {};
  std::string_view rest = text.substr(prefix.size());
  return rest.substr(0, rest.find('/'));
}

// The same, but only when more of the path follows it: the target lies inside that folder.
std::string_view folder_after(std::string_view text, std::string_view prefix) {
  std::string_view name = component_after(text, prefix);
  if (name.empty() || text.size() <= prefix.size() + name.size()) return {};
  return name;
}

bool folder_absent_or_empty(const std::string& folder) {
  std::error_code ec;
  auto status = std::filesystem::symlink_status(folder, ec);
  if (ec || !std::filesystem::exists(status)) return true;
  if (!std::filesystem::is_directory(status)) return false;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return false;  // present but unreadable: not ours to call missing
  return it == std::filesystem::directory_iterator();
}

}  // namespace

IoError os_io_error(int error_number) { return IoError{error_number, {}, {}}; }

IoError write_zero_error() { return IoError{0, "failed to write whole buffer", "write zero"}; }

IoError write_io_error(const WriteError& error) {
  return error.error_number != 0 ? os_io_error(error.error_number) : write_zero_error();
}

std::string io_error_description(int error_number) { return os_error_text(error_number); }

std::string io_error_description(const IoError& error) {
  return error.os_error != 0 ? os_error_text(error.os_error) : error.message;
}

std::string map_download_io_error(std::string_view context, const IoError& error) {
  if (error.os_error != 0) {
    Category category = category_of(error.os_error);
    return fmt::format("{}: {} ({}: {})", context, os_error_text(error.os_error), category.code, category.kind);
  }
  return fmt::format("{}: {} (EIO: {})", context, error.message, error.kind.empty() ? "other error" : error.kind);
}

std::string map_download_io_error(std::string_view context, int error_number) {
  return map_download_io_error(context, os_io_error(error_number));
}

std::string source_replaced_text() {
  return "SOURCE_CHANGED: the server's object is not the one the partial file began with (object replaced?) — "
         "partial discarded, restart the download";
}

std::string edrive_text(std::string_view mount_point) {
  return fmt::format(
      "Drive '{}' isn't connected (EDRIVE: target volume is not mounted). Plug the drive back in and the download "
      "will resume automatically.",
      mount_point);
}

std::string status_text(long status) {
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
    default: break;
  }
  return fmt::format("{} {}", status, phrase ? phrase : "<unknown status code>");
}

bool is_mounted(std::string_view mount_point, std::string_view mountinfo) {
  size_t pos = 0;
  while (pos < mountinfo.size()) {
    size_t end = mountinfo.find('\n', pos);
    if (end == std::string_view::npos) end = mountinfo.size();
    std::string_view line = mountinfo.substr(pos, end - pos);
    pos = end + 1;
    // Fields: mount id, parent id, major:minor, root, mount point, ...
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (fields.size() < 5 && start <= line.size()) {
      size_t blank = line.find(' ', start);
      if (blank == std::string_view::npos) blank = line.size();
      fields.push_back(line.substr(start, blank - start));
      start = blank + 1;
    }
    if (fields.size() == 5 && unescape_mount_field(fields[4]) == mount_point) return true;
  }
  return false;
}

VolumeState volume_mount_point(const std::filesystem::path& path, std::string_view mountinfo) {
  const std::string text = utf8_lossy(path.native());
  if (text.starts_with("/Volumes/")) {
    std::string_view name = component_after(text, "/Volumes/");
    if (name.empty()) return {};
    std::string mount = fmt::format("/Volumes/{}", name);
    if (name == "Macintosh HD") return {mount, false};
    struct stat info {};
    return {mount, ::stat(mount.c_str(), &info) != 0};
  }
  std::string mount;
  if (text.starts_with("/media/") || text.starts_with("/run/media/")) {
    std::string_view base = text.starts_with("/media/") ? "/media/" : "/run/media/";
    std::string_view user = folder_after(text, base);
    if (user.empty()) return {};
    std::string user_root = fmt::format("{}{}/", base, user);
    std::string_view name = folder_after(text, user_root);
    if (name.empty()) return {};
    mount = user_root + std::string(name);
  } else if (text.starts_with("/mnt/")) {
    std::string_view name = folder_after(text, "/mnt/");
    if (name.empty()) return {};
    mount = fmt::format("/mnt/{}", name);
  } else {
    return {};
  }
  bool missing = !is_mounted(mount, mountinfo) && folder_absent_or_empty(mount);
  return {mount, missing};
}

VolumeState volume_mount_point(const std::filesystem::path& path) {
  return volume_mount_point(path, read_text_file("/proc/self/mountinfo"));
}

}  // namespace zamrel
