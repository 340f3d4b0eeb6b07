#include "downloads/file-queries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "downloads/chunk-manifest.h"
#include "downloads/partial-file.h"
#include "downloads/source-validator.h"
#include "http/clients.h"
#include "runtime/file-identity.h"
#include "runtime/os-error.h"
#include "runtime/task.h"
#include "runtime/unique-fd.h"
#include "runtime/utf8.h"

namespace zamrel {
namespace {

namespace fs = std::filesystem;

std::optional<struct stat> stat_following(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// The last component as text, or "unknown" when there is none or it is not valid UTF-8.
std::string display_name(std::string path) {
  while (path.size() > 1 && path.ends_with('/')) path.pop_back();
  while (path.ends_with("/.")) path.resize(path.size() - 2);
  std::string name = fs::path(path).filename().string();
  if (name.empty() || name == "." || name == "..") return "unknown";
  if (!is_valid_utf8(name)) return "unknown";
  return name;
}

// The longest manifest the engine writes for an object of `object_bytes` and this video: every chunk
// index listed once, the longest validator, each text escaped as far as JSON can escape it, and room
// for the fixed keys, their numbers and some white space; never more than 16 MiB.
std::uint64_t largest_manifest_bytes(std::uint64_t object_bytes, std::string_view video_id) {
  constexpr std::uint64_t kMostBytes = 16 * 1024 * 1024;
  constexpr std::uint64_t kFixedBytes = 4096;
  constexpr std::uint64_t kEscapedByte = 6;  // a control byte written as "\u00XX"
  const std::uint64_t chunks = chunk_count(object_bytes, kChunkBytes);
  const std::uint64_t index_bytes = fmt::formatted_size("{},", chunks);
  return std::min(kMostBytes,
                  kFixedBytes + chunks * index_bytes + kEscapedByte * (video_id.size() + kMostValidatorBytes));
}

// Deletes one entry with a non-recursive unlink, never a directory; answers the error text.
std::optional<std::string> unlink_file(const fs::path& path) {
  if (int err = remove_file_entry(path); err != 0) return os_error_text(err);
  return std::nullopt;
}

// One listing: the limits, what has been counted so far, and the file system it stays on.
struct Walk {
  std::string root;
  dev_t device = 0;
  ListingLimits limits;
  std::uint64_t entries = 0;
  nlohmann::json out = nlohmann::json::array();
};

std::expected<void, std::string> walk(Walk& state, const std::string& dir, std::uint64_t depth) {
  DIR* handle = ::opendir(dir.c_str());
  if (!handle) return {};
  std::unique_ptr<DIR, int (*)(DIR*)> guard(handle, ::closedir);
  while (dirent* entry = ::readdir(handle)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (++state.entries > state.limits.max_entries)
      return std::unexpected(
          fmt::format("Folder has too many entries to list: more than {}", state.limits.max_entries));
    std::string full = dir.ends_with('/') ? dir + name : dir + "/" + name;
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (st.st_dev != state.device) continue;  // another file system mounted here
      if (depth + 1 > state.limits.max_depth)
        return std::unexpected(
            fmt::format("Folder is nested too deeply to list: more than {} levels", state.limits.max_depth));
      if (auto inner = walk(state, full, depth + 1); !inner) return inner;
    } else if (S_ISREG(st.st_mode)) {
      std::string relative = full.starts_with(state.root) ? full.substr(state.root.size()) : full;
      while (relative.starts_with('/')) relative.erase(0, 1);
      auto slash = relative.rfind('/');
      std::string parent = slash == std::string::npos ? "" : relative.substr(0, slash);
      nlohmann::json item = nlohmann::json::object();
      item["name"] = utf8_lossy(name);
      item["parentPath"] = utf8_lossy(parent);
      item["path"] = utf8_lossy(full);
      item["relativePath"] = utf8_lossy(relative);
      item["size"] = static_cast<std::uint64_t>(st.st_size);
      item["fileId"] = file_identity(st);
      state.out.push_back(std::move(item));
    }
  }
  return {};
}

}  // namespace

std::expected<nlohmann::json, std::string> file_info(const std::string& path,
                                                     const std::optional<std::string>& video_id) {
  std::string looked_at = path;
  bool partial = false;
  if (!stat_following(path) && video_id) {
    auto partial_path = partial_download_path(path, *video_id).string();
    if (stat_following(partial_path)) {
      looked_at = partial_path;
      partial = true;
    }
  }
  auto st = stat_following(looked_at);
  if (!st) return std::unexpected(fmt::format("Cannot read file: {}", utf8_lossy(looked_at)));
  std::uint64_t size = static_cast<std::uint64_t>(st->st_size);

  if (partial) {
    // A parallel download preallocates its partial file, so only the manifest says what is there.
    // Opened like the partial file itself: a named pipe at the manifest's name must not hold the query.
    // Read only as far as a manifest of an object no longer than the partial file can go: a longer
    // one is not a valid one, and reading it would only cost time.
    auto manifest_path = download_manifest_path(looked_at);
    auto fd = open_partial_file(manifest_path, O_RDONLY);
    const std::uint64_t most = largest_manifest_bytes(size, *video_id);
    std::string text;
    bool too_long = false;
    if (fd) {
      char buffer[8192];
      ssize_t n;
      while (!too_long && (n = ::read(fd->get(), buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(n));
        too_long = text.size() > most;
      }
    }
    if (auto manifest = too_long ? std::nullopt : parse_parallel_manifest(text);
        manifest && manifest->video_id == *video_id && manifest->total_bytes != 0) {
      size = durable_bytes(manifest->completed, manifest->total_bytes, manifest->chunk_bytes);
    }
  }

  nlohmann::json info = nlohmann::json::object();
  info["name"] = display_name(path);
  info["partial"] = partial;
  info["size"] = size;
  // Of the file looked at, so the same file as `size`: an upload records it when the file is queued
  // and a restored download uses it to tell its own file from one put in its place.
  info["fileId"] = file_identity(*st);
  info["isFile"] = S_ISREG(st->st_mode);
  return info;
}

std::expected<nlohmann::json, std::string> list_files_recursive(const std::string& path, ListingLimits limits) {
  nlohmann::json out = nlohmann::json::array();
  // A path with a NUL names nothing on disk: the system would see only the part before it, and the
  // walk would open that same folder again at every level until the stack ran out.
  if (path.find('\0') != std::string::npos) return out;
  auto st = stat_following(path);
  if (!st) return out;
  if (S_ISDIR(st->st_mode)) {
    Walk state{path, st->st_dev, limits};
    if (auto walked = walk(state, path, 0); !walked) return std::unexpected(walked.error());
    return std::move(state.out);
  } else if (S_ISREG(st->st_mode)) {
    nlohmann::json item = nlohmann::json::object();
    item["name"] = utf8_lossy(fs::path(path).filename().string());
    item["parentPath"] = "";
    item["path"] = utf8_lossy(path);
    item["relativePath"] = "";
    item["size"] = static_cast<std::uint64_t>(st->st_size);
    item["fileId"] = file_identity(*st);
    out.push_back(std::move(item));
  }
  return out;
}

std::expected<nlohmann::json, std::string> verify_file(const std::string& local_path,
                                                       const std::optional<std::string>& stream_url,
                                                       std::optional<std::uint64_t> expected_size,
                                                       const SizeProbe& probe_size) {
  auto result = [](const char* status, std::uint64_t actual, std::uint64_t expected, std::string message) {
    nlohmann::json r = nlohmann::json::object();
    r["actualSize"] = actual;
    r["expectedSize"] = expected;
    r["message"] = std::move(message);
    r["status"] = status;
    return r;
  };
  if (!stat_following(local_path)) return result("missing", 0, 0, "File does not exist on disk");
  struct stat st {};
  if (::stat(local_path.c_str(), &st) != 0) return std::unexpected(os_error_text(errno));
  auto actual = static_cast<std::uint64_t>(st.st_size);
  if (actual == 0) return result("empty", 0, 0, "File is empty");

  std::uint64_t expected = 0;
  if (expected_size) {
    expected = *expected_size;
  } else if (stream_url) {
    auto probed = probe_size(*stream_url);
    if (!probed) return std::unexpected(probed.error());
    expected = probed->value_or(0);
  }
  if (expected == 0)
    return result("unverifiable", actual, 0, "Cannot verify file size while storage metadata is unavailable");
  if (actual < expected)
    return result("incomplete", actual, expected, fmt::format("Incomplete: {} of {} bytes", actual, expected));
  if (actual == expected) return result("complete", actual, expected, "File verified complete");
  return result("oversized", actual, expected, fmt::format("Oversized: {} vs {} bytes", actual, expected));
}

std::expected<std::optional<std::uint64_t>, std::string> head_content_length(const std::string& url) {
  constexpr auto kLimit = std::chrono::seconds(15);
  Client client(ClientSettings{.connect_timeout = kLimit, .read_timeout = kLimit});
  // One limit for the whole request, connection included.
  std::stop_source deadline;
  std::jthread timer([&](std::stop_token cancelled) {
    if (sleep_for(cancelled, kLimit)) deadline.request_stop();
  });
  Request request{.method = "HEAD", .url = url, .stop = deadline.get_token()};
  auto head = client.send(request);
  if (!head) {
    if (head.error().kind == ErrorKind::Aborted) return std::unexpected(std::string("operation timed out"));
    return std::unexpected(head.error().message);
  }
  // A refused HEAD says nothing about the object's size: it must not make a good file look wrong.
  if (head->status < 200 || head->status > 299) return std::optional<std::uint64_t>{};
  return head->content_length();
}

std::expected<bool, std::string> delete_download_files(const std::string& path,
                                                       const std::optional<std::string>& video_id, bool keep_target) {
  if (auto problem = target_path_problem(path))
    return std::unexpected(fmt::format("Failed to delete {}: {}", utf8_lossy(path), *problem));
  bool deleted = false;
  if (!keep_target && stat_following(path)) {
    if (auto error = unlink_file(path))
      return std::unexpected(fmt::format("Failed to delete {}: {}", utf8_lossy(path), *error));
    deleted = true;
  }
  if (video_id) {
    auto partial = partial_download_path(path, *video_id);
    if (entry_state(partial).exists) {
      if (auto error = unlink_file(partial))
        return std::unexpected(
            fmt::format("Failed to delete partial download {}: {}", utf8_lossy(partial.string()), *error));
      deleted = true;
    }
    auto manifest = download_manifest_path(partial);
    // The manifest's temporary file (left by a save that died half-way) and the partial file's
    // validator go with them.
    const std::pair<std::filesystem::path, const char*> siblings[] = {
        {manifest, "download manifest"},
        {manifest_temp_path(manifest), "download manifest"},
        {validator_sidecar_path(partial), "partial download"},
        {validator_sidecar_temp_path(partial), "partial download"},
    };
    for (const auto& [sibling, what] : siblings) {
      if (!entry_state(sibling).exists) continue;
      if (auto error = unlink_file(sibling))
        return std::unexpected(fmt::format("Failed to delete {} {}: {}", what, utf8_lossy(sibling.string()), *error));
      deleted = true;
    }
  }
  return deleted;
}

}  // namespace zamrel
