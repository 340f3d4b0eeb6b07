// Replacing the state file so that a crash or a full disk at any moment leaves either the old or
// the new state readable: backup of the valid old file, synced temporary file, rename; and the
// saves that come in while one is written.
#include "downloads/state-file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bridge/command-args.h"
#include "runtime/fd-io.h"
#include "runtime/file-identity.h"
#include "runtime/json-text.h"
#include "runtime/local-path.h"
#include "runtime/os-error.h"
#include "runtime/unique-fd.h"
#include "runtime/utf8.h"

namespace zamrel {
namespace {

constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kPrivateDirMode = 0700;

// A state that came through a command can always be saved and read back.
static_assert(kStateTextBounds.most_depth >= kMostArgumentDepth);

bool has_metadata(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// State files whose present version this process wrote itself or read whole as valid JSON, by
// path. The backup rule needs to know whether the file about to be replaced is valid; for a file
// that is still the one this process wrote or read, that is known without reading it again (which,
// for a long queue, costs more than writing the new state).
class KnownValidFiles {
 public:
  void remember(const std::filesystem::path& path, const FileStamp& stamp) {
    std::lock_guard lock(mutex_);
    stamps_[path.native()] = stamp;
  }
  bool holds(const std::filesystem::path& path, const FileStamp& stamp) {
    std::lock_guard lock(mutex_);
    auto it = stamps_.find(path.native());
    return it != stamps_.end() && it->second == stamp;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, FileStamp> stamps_;
};

KnownValidFiles& known_valid_files() {
  static auto* files = new KnownValidFiles();
  return *files;
}

std::string too_large_text(std::uint64_t bytes) {
  return fmt::format("file of {} bytes is larger than the limit of {} bytes", bytes, kStateTextBounds.most_bytes);
}

// Reads a whole file, at most the state's size bound of it; the error is the I/O layer's text.
// `stamp`, when given, is set to the version of the file that was read.
std::expected<std::string, std::string> read_text(const std::filesystem::path& path, FileStamp* stamp = nullptr) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(os_error_text(errno));
  struct stat st {};
  std::string text;
  if (::fstat(fd.get(), &st) == 0) {
    if (stamp) *stamp = stamp_of(st);
    if (S_ISREG(st.st_mode)) {
      const auto size = static_cast<std::uint64_t>(st.st_size);
      if (size > kStateTextBounds.most_bytes) return std::unexpected(too_large_text(size));
      text.reserve(size);
    }
  }
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > kStateTextBounds.most_bytes) return std::unexpected(too_large_text(text.size()));
  }
  return text;
}

// The file's JSON text, checked within the state's bounds (without building its value), less a byte
// order mark; or the read error or what is wrong with the text. A text that is not UTF-8 is
// reported as such whatever else is wrong with it.
std::expected<std::string, std::string> read_checked(const std::filesystem::path& path, FileStamp* stamp = nullptr) {
  auto text = read_text(path, stamp);
  if (!text) return text;
  auto checked = check_json_text(*text, kStateTextBounds);
  if (!checked) {
    if (!is_valid_utf8(*text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return std::unexpected(checked.error());
  }
  text->erase(0, checked->value_offset);
  return text;
}

// Whether the state file now at `path` is valid JSON within the state's bounds: known without
// reading it when it is still the version this process wrote or read, else read and checked.
bool holds_valid_state(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && known_valid_files().holds(path, stamp_of(st))) return true;
  return read_checked(path).has_value();
}

// Byte copy of the state file to the backup, replacing it; the copy is private like the original.
std::expected<void, std::string> copy_bytes(const std::filesystem::path& from, const std::filesystem::path& to) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return std::unexpected(os_error_text(errno));
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode));
  if (!out) return std::unexpected(os_error_text(errno));
  ::fchmod(out.get(), kPrivateFileMode);
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (n == 0) break;
    if (auto written = write_all(out.get(), std::string_view(buffer, static_cast<size_t>(n))); !written)
      return std::unexpected(write_error_text(written.error()));
  }
  return {};
}

// Makes the backup the state file as it is now. The state file and its backup are only ever
// replaced whole, never written in place, so a second name for the state file's data is as good as
// a copy and costs nothing; a byte copy is made where that is not possible (a state file that is not
// a plain file, or a file system without hard links). The old backup's file, when it is a plain file
// with no other name, becomes the temporary file that the new state is written into: rewriting a
// file's blocks costs the disk about half of what giving a new file blocks and freeing an old one's
// does.
std::expected<void, std::string> back_up(const StateFilePaths& paths) {
  struct stat old_backup {};
  if (::lstat(paths.backup.c_str(), &old_backup) == 0) {
    const bool reusable = S_ISREG(old_backup.st_mode) && old_backup.st_nlink == 1;
    if (!reusable || ::rename(paths.backup.c_str(), paths.temp.c_str()) != 0) ::unlink(paths.backup.c_str());
  }
  struct stat st {};
  if (::lstat(paths.state.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      ::link(paths.state.c_str(), paths.backup.c_str()) == 0) {
    if ((st.st_mode & 0777) != kPrivateFileMode) ::chmod(paths.backup.c_str(), kPrivateFileMode);
    return {};
  }
  return copy_bytes(paths.state, paths.backup);
}

// Where the state's text goes: a string, or a file that is handed the text a buffer at a time as it
// is formed, so that a long queue's text is never held whole.
class TextSink {
 public:
  static constexpr std::size_t kBufferBytes = 1 << 20;

  explicit TextSink(int fd = -1, std::size_t buffer_bytes = kBufferBytes) : fd_(fd) { buffer_.resize(buffer_bytes); }
  // Past `bytes` in all, nothing more is handed to the file.
  void limit_to(std::uint64_t bytes) { most_bytes_ = bytes; }
  bool to_file() const { return fd_ >= 0; }
  void put(char c) {
    if (used_ == buffer_.size()) make_room(1);
    buffer_[used_++] = c;
  }
  void put(std::string_view text) {
    if (buffer_.size() - used_ < text.size()) make_room(text.size());
    std::memcpy(buffer_.data() + used_, text.data(), text.size());
    used_ += text.size();
  }
  void indent(std::size_t width) {
    if (buffer_.size() - used_ < width) make_room(width);
    std::memset(buffer_.data() + used_, ' ', width);
    used_ += width;
  }
  // Hands what is buffered to the file; after a failed write, or past the limit, the rest is dropped.
  void flush() {
    if (fd_ < 0) return;
    if (written_ + used_ > most_bytes_) too_large_ = true;
    if (!failure_ && !too_large_) {
      if (auto written = write_all(fd_, std::string_view(buffer_.data(), used_)); !written) failure_ = written.error();
    }
    written_ += used_;
    used_ = 0;
  }
  std::uint64_t written_bytes() const { return written_; }
  std::string take_text() {
    buffer_.resize(used_);
    return std::move(buffer_);
  }
  const std::optional<WriteError>& failure() const { return failure_; }
  bool too_large() const { return too_large_; }

 private:
  void make_room(std::size_t bytes) {
    if (fd_ >= 0) {
      flush();
      if (bytes <= buffer_.size()) return;
    }
    buffer_.resize(std::max(buffer_.size() * 2, used_ + bytes));
  }

  int fd_;
  std::string buffer_;
  std::size_t used_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t most_bytes_ = std::numeric_limits<std::uint64_t>::max();
  bool too_large_ = false;
  std::optional<WriteError> failure_;
};

// True when the JSON writer puts `text` between the quotes as it is: valid UTF-8 with nothing to
// escape. Nearly every string of a transfer state is (the rest go through the writer itself), and
// nearly all of its bytes are plain ASCII, looked at eight at a time.
bool written_as_is(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  auto has_zero_byte = [&](std::uint64_t word) { return ((word - kOnes) & ~word & kHighBits) != 0; };
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    // Below 0x80 in every byte, none of them below 0x20, a quotation mark or a backslash.
    if ((word & kHighBits) != 0 || ((word - kOnes * 0x20) & ~word & kHighBits) != 0 ||
        has_zero_byte(word ^ (kOnes * '"')) || has_zero_byte(word ^ (kOnes * '\\')))
      break;
  }
  bool ascii = true;
  for (unsigned char c : text.substr(at)) {
    if (c < 0x20 || c == '"' || c == '\\') return false;
    ascii = ascii && c < 0x80;
  }
  return ascii || is_valid_utf8(text.substr(at));
}

// A state past the bounds is not written: it could not be read back.
void check_string_bytes(std::size_t bytes) {
  if (bytes > kStateTextBounds.most_string_bytes)
    throw std::length_error(fmt::format("string longer than {} bytes", kStateTextBounds.most_string_bytes));
}

void check_depth(std::size_t indent) {
  if (indent / 2 >= kStateTextBounds.most_depth)
    throw std::length_error(fmt::format("nesting deeper than {} levels", kStateTextBounds.most_depth));
}

void write_string(TextSink& out, const std::string& text) {
  if (!written_as_is(text)) {
    const std::string written = nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    check_string_bytes(written.size() - 2);  // as the file holds it, between the quotation marks
    out.put(written);
    return;
  }
  check_string_bytes(text.size());
  out.put('"');
  out.put(text);
  out.put('"');
}

template <class Integer>
void write_integer(TextSink& out, Integer value) {
  std::array<char, 24> digits{};
  auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
  out.put(std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data())));
}

void write_value(TextSink& out, const nlohmann::json& value, std::size_t indent);

// "{" or "[", one member per line indented two spaces deeper, "," after all but the last, the
// closing bracket on a line of its own; an empty container stays on one line.
template <class Members, class WriteMember>
void write_container(TextSink& out, const Members& members, std::string_view brackets, std::size_t indent,
                     WriteMember write_member) {
  if (members.empty()) {
    out.put(brackets);
    return;
  }
  out.put(brackets[0]);
  out.put('\n');
  bool first = true;
  for (const auto& member : members) {
    if (!first) out.put(",\n");
    first = false;
    out.indent(indent + 2);
    write_member(member);
  }
  out.put('\n');
  out.indent(indent);
  out.put(brackets[1]);
}

// Arrays at least this long (a queue of thousands of transfers) written into a file are formed by
// several threads, a run of elements each.
constexpr std::size_t kLongArrayElements = 2048;
constexpr std::size_t kRunElements = 256;
constexpr std::size_t kRunsAhead = 8;  // runs formed but not yet written, at most

unsigned forming_threads() { return std::min(4u, std::thread::hardware_concurrency()); }

// The text of one run of an array's elements, as it goes between the brackets.
std::string run_text(const nlohmann::json::array_t& elements, std::size_t first, std::size_t end, std::size_t indent) {
  TextSink out(-1, 64 * 1024);
  for (std::size_t at = first; at < end; ++at) {
    if (at != first) out.put(",\n");
    out.indent(indent + 2);
    write_value(out, elements[at], indent + 2);
  }
  return out.take_text();
}

// A long array, formed by several threads at once and written in order: forming the text waits on
// memory far more than on the processor (each value and string of a parsed state is a block of its
// own), and threads that wait side by side finish sooner. A run is written as soon as it and the
// runs before it are formed; the threads keep at most a few runs ahead, so only those are held.
void write_long_array(TextSink& out, const nlohmann::json::array_t& elements, std::size_t indent) {
  struct Run {
    bool formed = false;
    std::string text;
    std::exception_ptr failure;
  };
  const std::size_t runs = (elements.size() + kRunElements - 1) / kRunElements;
  std::vector<Run> formed(runs);
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t next = 0;     // the next run a thread takes
  std::size_t written = 0;  // runs written so far
  bool stopped = false;

  auto form_runs = [&] {
    while (true) {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return stopped || next >= runs || next < written + kRunsAhead; });
      if (stopped || next >= runs) return;
      const std::size_t run = next++;
      lock.unlock();
      Run result{.formed = true};
      try {
        const std::size_t first = run * kRunElements;
        result.text = run_text(elements, first, std::min(first + kRunElements, elements.size()), indent);
      } catch (...) {
        result.failure = std::current_exception();
      }
      lock.lock();
      formed[run] = std::move(result);
      changed.notify_all();
    }
  };
  // The threads are stopped on every way out, before they are joined.
  struct StopOnExit {
    std::mutex& mutex;
    std::condition_variable& changed;
    bool& stopped;
    ~StopOnExit() {
      std::lock_guard lock(mutex);
      stopped = true;
      changed.notify_all();
    }
  };
  std::vector<std::jthread> threads;
  StopOnExit stop_on_exit{mutex, changed, stopped};
  for (unsigned i = 0; i < forming_threads(); ++i) threads.emplace_back(form_runs);

  out.put("[\n");
  for (std::size_t run = 0; run < runs; ++run) {
    Run ready;
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return formed[run].formed; });
      ready = std::move(formed[run]);
      written = run + 1;
    }
    changed.notify_all();
    if (ready.failure) std::rethrow_exception(ready.failure);
    if (run != 0) out.put(",\n");
    out.put(ready.text);
  }
  out.put('\n');
  out.indent(indent);
  out.put(']');
}

// The JSON writer's pretty text with a two-space indent (keys in byte order, as the value holds
// them), written straight from the value: the writer's own formatting goes through a byte-by-byte
// decoder for every string, which for a queue of long download links costs more than the disk.
void write_value(TextSink& out, const nlohmann::json& value, std::size_t indent) {
  using Json = nlohmann::json;
  switch (value.type()) {
    case Json::value_t::object:
      check_depth(indent);
      write_container(out, value.get_ref<const Json::object_t&>(), "{}", indent, [&](const auto& member) {
        write_string(out, member.first);
        out.put(": ");
        write_value(out, member.second, indent + 2);
      });
      return;
    case Json::value_t::array: {
      check_depth(indent);
      const auto& elements = value.get_ref<const Json::array_t&>();
      if (out.to_file() && elements.size() >= kLongArrayElements && forming_threads() > 1) {
        write_long_array(out, elements, indent);
        return;
      }
      write_container(out, elements, "[]", indent, [&](const Json& element) { write_value(out, element, indent + 2); });
      return;
    }
    case Json::value_t::string: write_string(out, value.get_ref<const std::string&>()); return;
    case Json::value_t::boolean: out.put(value.get<bool>() ? "true" : "false"); return;
    case Json::value_t::number_integer: write_integer(out, value.get<std::int64_t>()); return;
    case Json::value_t::number_unsigned: write_integer(out, value.get<std::uint64_t>()); return;
    case Json::value_t::null: out.put("null"); return;
    case Json::value_t::binary: {
      // Not a value that JSON text gives; written as the writer writes it, at this depth.
      for (char c : value.dump(2)) {
        out.put(c);
        if (c == '\n') out.indent(indent);
      }
      return;
    }
    case Json::value_t::number_float:  // the writer's shortest form that reads back the same
    case Json::value_t::discarded: out.put(value.dump()); return;
  }
}

// Opens the temporary file for writing in place (created 0600 when missing, made 0600 when not, never
// through a link at that name). A file that has another name too, as one left by a save that was cut
// short between naming the backup and the rename can, is not written in place: that name goes and a
// new file takes it.
std::expected<UniqueFd, std::string> open_temp(const std::filesystem::path& path) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
  UniqueFd fd(::open(path.c_str(), kFlags, kPrivateFileMode));
  if (!fd) return std::unexpected(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
    fd.reset();
    if (::unlink(path.c_str()) != 0) return std::unexpected(os_error_text(errno));
    fd.reset(::open(path.c_str(), kFlags | O_EXCL, kPrivateFileMode));
    if (!fd) return std::unexpected(os_error_text(errno));
  }
  ::fchmod(fd.get(), kPrivateFileMode);
  return fd;
}

// Writes the value's text into `fd`; the bytes written, or why not.
std::expected<std::uint64_t, std::string> write_value_text(int fd, const nlohmann::json& state) {
  TextSink out(fd);
  out.limit_to(kStateTextBounds.most_bytes);
  try {
    write_value(out, state, 0);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  out.flush();
  if (out.too_large()) return std::unexpected(too_large_text(out.written_bytes()));
  if (out.failure()) return std::unexpected(write_error_text(*out.failure()));
  return out.written_bytes();
}

// Writes a state's text into the temporary file at `path` with `write` (int fd → the bytes written,
// or why not), cuts the file to that length and syncs it to the disk.
template <class Write>
std::expected<void, std::string> write_temp_synced(const std::filesystem::path& path, const Write& write) {
  auto fd = open_temp(path);
  if (!fd) return std::unexpected(fd.error());
  auto written = write(fd->get());
  if (!written) return std::unexpected(written.error());
  if (::ftruncate(fd->get(), static_cast<off_t>(*written)) != 0) return std::unexpected(os_error_text(errno));
  if (::fsync(fd->get()) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

// Notes the state file now at `path` as one this process wrote.
void remember_written(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) known_valid_files().remember(path, stamp_of(st));
}

std::expected<void, std::string> create_private_directories(const std::filesystem::path& dir) {
  if (has_metadata(dir)) return {};
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto parent = create_private_directories(dir.parent_path()); !parent) return parent;
  }
  if (::mkdir(dir.c_str(), kPrivateDirMode) != 0 && errno != EEXIST) return std::unexpected(os_error_text(errno));
  return {};
}

// Replaces the state file with the text that `write` writes into the temporary file, keeping the
// old file as the backup when it is valid.
template <class Write>
std::expected<void, std::string> replace_state_file(const StateFilePaths& paths, const Write& write) {
  if (!paths.state.has_parent_path()) return std::unexpected(std::string("Invalid path"));
  if (auto dir = create_private_directories(paths.state.parent_path()); !dir) return dir;
  keep_folder_private(paths.state.parent_path());

  // Keep the last valid state: a damaged file never replaces a good backup.
  if (has_metadata(paths.state) && holds_valid_state(paths.state)) {
    if (auto backed_up = back_up(paths); !backed_up) return backed_up;
  }

  if (auto written = write_temp_synced(paths.temp, write); !written) return written;

  if (::rename(paths.temp.c_str(), paths.state.c_str()) == 0) {
    remember_written(paths.state);
    return {};
  }
  std::string rename_error = os_error_text(errno);
  if (!has_metadata(paths.state)) return std::unexpected(rename_error);
  if (::unlink(paths.state.c_str()) != 0)
    return std::unexpected(fmt::format("{}; fallback remove failed: {}", rename_error, os_error_text(errno)));
  if (::rename(paths.temp.c_str(), paths.state.c_str()) != 0) return std::unexpected(os_error_text(errno));
  remember_written(paths.state);
  return {};
}

}  // namespace

StateFilePaths state_file_paths(const std::filesystem::path& data_directory) {
  auto state = data_directory / "download-state.json";
  auto with_extension = [&](const char* ext) {
    auto p = state;
    p.replace_extension(ext);
    return p;
  };
  return {state, with_extension("json.bak"), with_extension("json.tmp")};
}

std::string state_file_text(const nlohmann::json& state) {
  TextSink out;
  write_value(out, state, 0);
  return out.take_text();
}

std::expected<std::string, std::string> read_state_file_text(const StateFilePaths& paths) {
  const bool has_state = has_metadata(paths.state);
  const bool has_backup = has_metadata(paths.backup);
  if (!has_state && !has_backup) return std::string("{}");
  // A torn or unreadable file of either kind (not UTF-8, cut off, no permission) hides nothing:
  // the other one is tried, and both faults are reported only when neither can be read.
  std::string primary_error;
  if (has_state) {
    FileStamp read{};
    auto primary = read_checked(paths.state, &read);
    if (primary) {
      known_valid_files().remember(paths.state, read);
      return std::move(*primary);
    }
    if (!has_backup) return std::unexpected(primary.error());
    primary_error = primary.error();
  }
  auto backup = read_checked(paths.backup);
  if (backup) return std::move(*backup);
  if (!has_state) return std::unexpected(backup.error());
  return std::unexpected(fmt::format("Primary state invalid: {}; backup invalid: {}", primary_error, backup.error()));
}

std::expected<nlohmann::json, std::string> read_state_file(const StateFilePaths& paths) {
  auto text = read_state_file_text(paths);
  if (!text) return std::unexpected(text.error());
  try {
    return nlohmann::json::parse(*text);  // checked: within the bounds and valid
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<void, std::string> write_state_file(const StateFilePaths& paths, const nlohmann::json& state) {
  return replace_state_file(paths, [&](int fd) { return write_value_text(fd, state); });
}

std::expected<void, std::string> write_state_file_text(const StateFilePaths& paths, std::string_view text) {
  auto checked = check_json_text(text, kStateTextBounds);
  if (!checked) return std::unexpected(checked.error());
  if (checked->canonical) {
    return replace_state_file(paths, [&](int fd) -> std::expected<std::uint64_t, std::string> {
      if (auto written = write_all(fd, text); !written) return std::unexpected(write_error_text(written.error()));
      return text.size();
    });
  }
  nlohmann::json state;
  try {
    state = nlohmann::json::parse(text.substr(checked->value_offset));  // checked: within the bounds and valid
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return write_state_file(paths, state);
}

std::expected<void, std::string> StateSaves::save(std::uint64_t order, const Write& write) {
  std::unique_lock lock(mutex_);
  if (order > newest_) {
    newest_ = order;
    changed_.notify_all();  // an older snapshot that waits for its turn is replaced now
    changed_.wait(lock, [&] { return !writing_ || newest_ != order; });
    if (newest_ == order) return write_now(order, write, lock);
  }
  // A newer snapshot replaces this one: this save is done when that one is written, and fails
  // when that one fails.
  changed_.wait(lock, [&] { return finished_ > order; });
  return finished_result_;
}

std::uint64_t StateSaves::newest() {
  std::lock_guard lock(mutex_);
  return newest_;
}

std::expected<void, std::string> StateSaves::write_now(std::uint64_t order, const Write& write,
                                                       std::unique_lock<std::mutex>& lock) {
  writing_ = true;
  lock.unlock();
  std::expected<void, std::string> written;
  try {
    written = write();
  } catch (...) {
    // The saves that wait on this one fail with it, and the next one may go.
    lock.lock();
    finish(order, std::unexpected(std::string("the state could not be written")));
    throw;
  }
  lock.lock();
  finish(order, written);
  return written;
}

void StateSaves::finish(std::uint64_t order, const std::expected<void, std::string>& written) {
  writing_ = false;
  if (order > finished_) {
    finished_ = order;
    finished_result_ = written;
  }
  changed_.notify_all();
}

}  // namespace zamrel
