// Partial-file names, promotion, Content-Range reading and the careful file calls of downloads.
#include "downloads/partial-file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "downloads/download-errors.h"
#include "runtime/utf8.h"

namespace zamrel {
namespace {

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Cuts `text` to at most `bytes`, never inside a UTF-8 sequence.
void cut_on_boundary(std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return;
  std::size_t cut = bytes;
  while (cut > 0 && is_continuation_byte(text[cut])) --cut;
  text.resize(cut);
}

// Path components without empty and "." parts, as the file-name rule reads them.
std::vector<std::string> components(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t slash = text.find('/', start);
    if (slash == std::string::npos) slash = text.size();
    std::string part = text.substr(start, slash - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = slash + 1;
  }
  return parts;
}

std::filesystem::path parent_folder(const std::filesystem::path& target) {
  std::string text = target.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return std::filesystem::path(text).parent_path();
}

}  // namespace

std::string sanitize_video_id(std::string_view video_id) {
  std::string text = utf8_lossy(video_id);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (is_continuation_byte(text[i])) continue;  // one "_" per character, not per byte
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    out.push_back(keep ? static_cast<char>(c) : '_');
  }
  return out;
}

std::string target_file_name(const std::filesystem::path& target) {
  std::vector<std::string> parts = components(target.native());
  if (parts.empty() || parts.back() == "..") return "download";
  return utf8_lossy(parts.back());
}

std::filesystem::path partial_download_path(const std::filesystem::path& target, std::string_view video_id) {
  std::string name = target_file_name(target);
  std::string id = sanitize_video_id(video_id);
  constexpr std::string_view kSuffix = ".zamrel-part";
  const std::size_t limit = kFileNameLimitBytes - kManifestTempSuffix.size();
  const std::size_t fixed = 2 + kSuffix.size();  // the two dots around the name
  if (fixed + name.size() + id.size() > limit) {
    std::size_t room = limit - fixed;
    if (id.size() > room) id.resize(room);
    cut_on_boundary(name, room - id.size());
  }
  return parent_folder(target) / fmt::format(".{}.{}{}", name, id, kSuffix);
}

std::filesystem::path download_manifest_path(const std::filesystem::path& partial) {
  std::string name = partial.filename().native();
  if (name.empty() || name == "." || name == "..") name = "download";
  return partial.parent_path() / (name + ".manifest.json");
}

std::filesystem::path manifest_temp_path(const std::filesystem::path& manifest) {
  return std::filesystem::path(manifest.native() + ".tmp");
}

std::expected<void, std::string> promote_partial_file(const std::filesystem::path& partial,
                                                      const std::filesystem::path& target) {
  if (::rename(partial.c_str(), target.c_str()) == 0) return {};
  const int first = errno;
  struct stat info {};
  if (::lstat(target.c_str(), &info) != 0)
    return std::unexpected(fmt::format("Failed to finalize download: {}", io_error_description(first)));
  if (int second = remove_file_entry(target); second != 0)
    return std::unexpected(fmt::format("Failed to replace existing download after {}: {}", io_error_description(first),
                                       io_error_description(second)));
  if (::rename(partial.c_str(), target.c_str()) != 0)
    return std::unexpected(fmt::format("Failed to finalize download: {}", io_error_description(errno)));
  return {};
}

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<ContentRange> parse_content_range(std::string_view value) {
  if (!value.starts_with("bytes ")) return std::nullopt;
  std::string_view rest = value.substr(6);
  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view range = rest.substr(0, slash);
  std::string_view total = rest.substr(slash + 1);
  std::size_t dash = range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto start = parse_unsigned_decimal(range.substr(0, dash));
  auto end = parse_unsigned_decimal(range.substr(dash + 1));
  if (!start || !end || *end < *start) return std::nullopt;
  ContentRange result{*start, *end, std::nullopt};
  if (total == "*") return result;
  auto size = parse_unsigned_decimal(total);
  if (!size || *size <= *end) return std::nullopt;
  result.total = *size;
  return result;
}

bool is_plain_header_text(std::string_view value) {
  for (char c : value) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u > 0x7E)) return false;
  }
  return true;
}

std::optional<std::string> target_path_problem(const std::filesystem::path& target) {
  const std::string& text = target.native();
  if (text.empty() || text.front() != '/') return "Invalid download path: the target must be an absolute path";
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t slash = text.find('/', start);
    if (slash == std::string::npos) slash = text.size();
    std::string_view part(text.data() + start, slash - start);
    if (part == "." || part == "..") return "Invalid download path: the target must not contain '.' or '..' components";
    start = slash + 1;
  }
  return std::nullopt;
}

EntryState entry_state(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    EntryState state;
    if (errno != ENOENT && errno != ENOTDIR) state.error = errno;
    return state;
  }
  return EntryState{true, S_ISREG(info.st_mode), S_ISDIR(info.st_mode), static_cast<std::uint64_t>(info.st_size), 0};
}

std::expected<UniqueFd, int> open_partial_file(const std::filesystem::path& path, int flags, mode_t mode) {
  int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(errno);
  return UniqueFd(fd);
}

int remove_file_entry(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

}  // namespace zamrel
