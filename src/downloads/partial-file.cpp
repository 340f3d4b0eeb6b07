// Partial-file names, promotion, Content-Range reading and the careful file calls of downloads.
#include "downloads/partial-file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "downloads/download-errors.h"
#include "runtime/local-path.h"
#include "runtime/utf8.h"

namespace zamrel {
namespace {

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Cuts `text` to at most `bytes`, never inside a UTF-8 sequence.
void cut_on_boundary(std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return;
  // `text[cut]` is the first byte to be dropped. If it is a continuation byte, the cut falls
  // inside a character and moves back to that character's lead byte: "aé" (61 C3 A9) cut to 2
  // bytes becomes "a".
  std::size_t cut = bytes;
  while (cut > 0 && is_continuation_byte(text[cut])) --cut;
  text.resize(cut);
}

// Path components without empty and "." parts, as the file-name rule reads them.
std::vector<std::string> components(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // `<=` allows a last pass with `start` at the end after a trailing slash; that part is empty and
  // skipped. "a//./b/" gives "a" and "b", while ".." is kept for the caller to judge.
  while (start <= text.size()) {
    std::size_t slash = text.find('/', start);
    if (slash == std::string::npos) slash = text.size();
    std::string part = text.substr(start, slash - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = slash + 1;
  }
  return parts;
}

// What sits at a name where only a regular file belongs, as the error text calls it.
const char* file_type_name(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "a special file";
}

IoError not_regular_error(mode_t mode) {
  return IoError{0, fmt::format("found {} where a regular file belongs", file_type_name(mode)), "not a regular file"};
}

std::filesystem::path parent_folder(const std::filesystem::path& target) {
  // Trailing slashes go first because `parent_path()` of "/a/b/" is "/a/b", which would put the
  // partial file inside the target instead of beside it. A lone "/" stays.
  std::string text = target.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return std::filesystem::path(text).parent_path();
}

}  // namespace

// The result is pure ASCII, so `partial_download_path` may cut it at any byte. A dot becomes "_"
// too: "a.b" gives "a_b".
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
  // "", "/" and "." leave no component, and ".." names no file, so these take a fixed name.
  if (parts.empty() || parts.back() == "..") return "download";
  return utf8_lossy(parts.back());
}

std::filesystem::path partial_download_path(const std::filesystem::path& target, std::string_view video_id) {
  std::string name = target_file_name(target);
  std::string id = sanitize_video_id(video_id);
  constexpr std::string_view kSuffix = ".zamrel-part";
  // The room for the suffix is held back here so that the manifest's temporary file, named after
  // the partial file, fits the limit as well.
  const std::size_t limit = kFileNameLimitBytes - kManifestTempSuffix.size();
  const std::size_t fixed = 2 + kSuffix.size();  // the two dots around the name
  if (fixed + name.size() + id.size() > limit) {
    // The id takes its room first and the name gets the rest. With room 100, an id of 11 and a
    // name of 200, the name shrinks to at most 89 bytes; an id that fills the room leaves the name
    // empty.
    std::size_t room = limit - fixed;
    if (id.size() > room) id.resize(room);
    cut_on_boundary(name, room - id.size());
  }
  // The partial file sits in the target's own folder because `promote_partial_file` relies on
  // `rename`, which cannot move a file across file systems.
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
  // `rename` replaces an existing file in one step, so the target is removed beforehand only when
  // this attempt fails.
  if (::rename(partial.c_str(), target.c_str()) == 0) return {};
  // Saved at once, since the calls below may overwrite `errno`.
  const int first = errno;
  // `lstat` also finds a dangling symlink. If nothing can be found at the target, removing it
  // cannot help, and the first error is the one reported.
  struct stat info {};
  if (::lstat(target.c_str(), &info) != 0)
    return std::unexpected(fmt::format("Failed to finalize download: {}", io_error_description(first)));
  if (int second = remove_file_entry(target); second != 0)
    return std::unexpected(fmt::format("Failed to replace existing download after {}: {}", io_error_description(first),
                                       io_error_description(second)));
  // The old target is gone by now; if this rename fails too, the partial file keeps its own name.
  if (::rename(partial.c_str(), target.c_str()) != 0)
    return std::unexpected(fmt::format("Failed to finalize download: {}", io_error_description(errno)));
  return {};
}

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
  // One plus sign is accepted: "+5" is 5, but "+" and "++5" are refused.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, as unsigned overflow would wrap silently. After
    // 1844674407370955161, a digit 5 still fits (the 64-bit maximum) and a 6 is refused.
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
  // Both ends are inclusive, so equal ends mean one byte.
  if (!start || !end || *end < *start) return std::nullopt;
  ContentRange result{*start, *end, std::nullopt};
  if (total == "*") return result;
  auto size = parse_unsigned_decimal(total);
  // Positions count from 0, so the last must lie below the total: "0-99/100" passes, "0-99/99"
  // does not.
  if (!size || *size <= *end) return std::nullopt;
  result.total = *size;
  return result;
}

bool is_plain_header_text(std::string_view value) {
  for (char c : value) {
    unsigned char u = static_cast<unsigned char>(c);
    // Tab and printable ASCII pass; CR, LF, NUL, DEL and bytes from 0x80 up do not. An empty value
    // passes.
    if (u != '\t' && (u < 0x20 || u > 0x7E)) return false;
  }
  return true;
}

std::optional<std::string> target_path_problem(const std::filesystem::path& target) {
  return absolute_path_problem(target.native(), "download", "target");
}

std::optional<std::string> target_name_problem(const std::filesystem::path& target,
                                               const std::filesystem::path& partial) {
  // The raw bytes count: that is what the file system measures.
  const std::size_t name = target.filename().native().size();
  if (name > kFileNameLimitBytes)
    return fmt::format(
        "Invalid download path: the file name is {} bytes long, more than the {} bytes a file name may have", name,
        kFileNameLimitBytes);
  // `partial_download_path` already shortens its names so that this sum stays within the limit; a
  // partial path built otherwise is caught here.
  const std::size_t sibling = partial.filename().native().size() + kManifestTempSuffix.size();
  if (sibling > kFileNameLimitBytes)
    return fmt::format(
        "Invalid download path: the partial file's name would be {} bytes long, more than the {} bytes "
        "a file name may have",
        sibling, kFileNameLimitBytes);
  return std::nullopt;
}

EntryState entry_state(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    EntryState state;
    // A missing entry or a parent that is not a folder counts as plain absence. Other errors are
    // kept, because then it is unknown whether something is there.
    if (errno != ENOENT && errno != ENOTDIR) state.error = errno;
    return state;
  }
  // `lstat` does not follow links, so a symlink exists but is neither regular file nor directory.
  return EntryState{true, S_ISREG(info.st_mode), S_ISDIR(info.st_mode), static_cast<std::uint64_t>(info.st_size), 0};
}

std::expected<UniqueFd, IoError> open_partial_file(const std::filesystem::path& path, int flags, mode_t mode) {
  // O_NONBLOCK makes the open of a named pipe return at once (a write-only open without a reader
  // fails with ENXIO); it changes nothing for a regular file.
  UniqueFd fd(::open(path.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) {
    const int error = errno;
    struct stat info {};
    // Turns errors such as ENXIO for a pipe into a text that says what was found. A symlink,
    // refused by O_NOFOLLOW, keeps its system error.
    if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode))
      return std::unexpected(not_regular_error(info.st_mode));
    return std::unexpected(os_io_error(error));
  }
  struct stat info {};
  // Some opens of a non-regular entry succeed, such as reading a pipe. Asking the descriptor
  // checks what was really opened, even if the path has changed since.
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(os_io_error(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(not_regular_error(info.st_mode));
  // Writes and reads of the file block as usual.
  const int status = ::fcntl(fd.get(), F_GETFL);
  // Only O_NONBLOCK is cleared; the other status flags stay as the caller chose them.
  if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return std::unexpected(os_io_error(errno));
  return fd;
}

// A symlink itself is removed, not what it points to; a directory is refused. A missing entry
// returns ENOENT, not 0.
int remove_file_entry(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

std::optional<std::uint64_t> first_hole(int fd) {
  constexpr decltype(statfs::f_type) kZfsMagic = 0x2fc12fc1;
  struct statfs fs {};
  if (::fstatfs(fd, &fs) == 0 && fs.f_type == kZfsMagic) return std::nullopt;
  const off_t position = ::lseek(fd, 0, SEEK_CUR);
  // A file without holes reports its size, as its end counts as a hole. An empty file fails with
  // ENXIO and so gives no answer.
  const off_t hole = ::lseek(fd, 0, SEEK_HOLE);
  // SEEK_HOLE moves the file offset, so the caller's position is put back.
  if (position >= 0) ::lseek(fd, position, SEEK_SET);
  if (hole < 0) return std::nullopt;
  return static_cast<std::uint64_t>(hole);
}

}  // namespace zamrel
