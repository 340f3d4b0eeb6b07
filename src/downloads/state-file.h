// The saved transfer state: one opaque JSON value in "download-state.json" in the application
// data folder, replaced through a synced temporary sibling, with a copy of the last valid version
// as "download-state.json.bak" that reading falls back on.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/json-text.h"

namespace zamrel {

struct StateFilePaths {
  std::filesystem::path state;   // download-state.json
  std::filesystem::path backup;  // download-state.json.bak
  std::filesystem::path temp;    // download-state.json.tmp
};

StateFilePaths state_file_paths(const std::filesystem::path& data_directory);

// What a state file may hold, far beyond any real state: a queue of 100,000 transfers is about
// 134 MiB of text nested four levels deep, and its longest strings (download links, error texts)
// are a few KiB. A file past a bound is refused as damaged before its text is parsed, and a state
// past one is never written, so that what is saved can always be read back. The depth is that of
// a command's arguments, which the state arrives in.
inline constexpr std::size_t kMostStateDepth = 128;
inline constexpr std::size_t kMostStateTextBytes = std::size_t{512} << 20;
inline constexpr std::size_t kMostStateStringBytes = std::size_t{1} << 20;
inline constexpr JsonTextBounds kStateTextBounds{
    .most_depth = kMostStateDepth,
    .most_bytes = kMostStateTextBytes,
    .most_string_bytes = kMostStateStringBytes,
};

// Reads the state; an empty object when neither the file nor its backup exists. A file that is not
// valid JSON within kStateTextBounds is damaged: the other one is read instead.
std::expected<nlohmann::json, std::string> read_state_file(const StateFilePaths& paths);
// The same, as the state's JSON text as the file holds it (less a byte order mark), checked but not
// parsed; "{}" when neither file exists.
std::expected<std::string, std::string> read_state_file_text(const StateFilePaths& paths);
// Writes the state (pretty-printed, two-space indent, keys in byte order), written out piece by
// piece as it is formed rather than held whole. The folder is kept 0700 (when it is this user's)
// and every file is 0600: the state holds download links.
std::expected<void, std::string> write_state_file(const StateFilePaths& paths, const nlohmann::json& state);
// The same for a state given as JSON text, which is checked first (a text that is not valid JSON
// within kStateTextBounds is refused and nothing is written). A text already in the file's form is
// written as it is; any other is parsed and written as write_state_file writes its value.
std::expected<void, std::string> write_state_file_text(const StateFilePaths& paths, std::string_view text);

// The text as the state file holds it; std::length_error for a state past kStateTextBounds' depth
// or string length.
std::string state_file_text(const nlohmann::json& state);

// Saves of the state, one at a time and never an outdated one: a save that comes while another is
// written waits for it; of the saves that wait only the newest is written, and the older ones are
// not written at all, since a newer state replaces theirs anyway: they are done when that newer
// state is written (and fail if it fails), so a caller that has its answer knows that its state, or
// a newer one, is on the disk. Snapshots are numbered in the order they were made (a higher number
// is newer), so a snapshot that comes in after a newer one is not written either.
class StateSaves {
 public:
  using Write = std::function<std::expected<void, std::string>()>;
  // Runs `write` for the snapshot numbered `order` once it is the newest and no other save is being
  // written; when a newer snapshot came in first, answers as that one's write does, without running
  // `write`.
  std::expected<void, std::string> save(std::uint64_t order, const Write& write);
  // The number of the newest snapshot that came in.
  std::uint64_t newest();

 private:
  std::expected<void, std::string> write_now(std::uint64_t order, const Write& write,
                                             std::unique_lock<std::mutex>& lock);
  void finish(std::uint64_t order, const std::expected<void, std::string>& written);

  std::mutex mutex_;
  std::condition_variable changed_;
  bool writing_ = false;
  std::uint64_t newest_ = 0;    // the number of the newest snapshot that came in
  std::uint64_t finished_ = 0;  // the number of the newest snapshot whose write is over
  std::expected<void, std::string> finished_result_;
};

}  // namespace zamrel
