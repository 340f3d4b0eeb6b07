// Reading and writing the chunk manifest, and the chunk geometry it is counted in.
#include "downloads/chunk-manifest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "downloads/download-errors.h"
#include "downloads/partial-file.h"
#include "runtime/fd-io.h"
#include "runtime/unique-fd.h"
#include "runtime/utf8.h"

namespace zamrel {
namespace {

// The parser stores non-negative integers as unsigned, and the signed branch covers values that
// were built from signed numbers. Negative numbers, fractions, even 1.0, and anything that is not
// a number give nothing.
std::optional<std::uint64_t> as_unsigned(const nlohmann::json& value) {
  if (!value.is_number_unsigned()) {
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
    return std::nullopt;
  }
  return value.get<std::uint64_t>();
}

}  // namespace

std::uint64_t chunk_count(std::uint64_t total_bytes, std::uint64_t chunk_bytes) {
  if (chunk_bytes == 0) return 0;
  // The remainder is tested instead of adding chunk_bytes − 1 first, which could overflow for very
  // large totals. 70,000,000 bytes in chunks of 33,554,432 make 2 whole chunks and a rest, so 3.
  return total_bytes / chunk_bytes + (total_bytes % chunk_bytes != 0 ? 1 : 0);
}

std::uint64_t chunk_length(std::uint64_t index, std::uint64_t total_bytes, std::uint64_t chunk_bytes) {
  if (chunk_bytes == 0 || index >= chunk_count(total_bytes, chunk_bytes)) return 0;
  // An index below the count starts inside the file, so the product cannot overflow and the
  // subtraction below cannot wrap. With 70,000,000 bytes, chunk 2 starts at 67,108,864 and has
  // 2,891,136 bytes.
  std::uint64_t start = index * chunk_bytes;
  return std::min(chunk_bytes, total_bytes - start);
}

std::uint64_t durable_bytes(const std::set<std::uint64_t>& completed, std::uint64_t total_bytes,
                            std::uint64_t chunk_bytes) {
  std::uint64_t sum = 0;
  // An index past the end adds 0, so the sum cannot exceed total_bytes.
  for (std::uint64_t index : completed) sum += chunk_length(index, total_bytes, chunk_bytes);
  return sum;
}

std::uint64_t durable_bytes(const std::vector<std::uint64_t>& completed, std::uint64_t total_bytes,
                            std::uint64_t chunk_bytes) {
  // The set drops repeats: {0, 0, 2} of a 70,000,000 byte file counts 33,554,432 + 2,891,136 =
  // 36,445,568 bytes.
  return durable_bytes(std::set<std::uint64_t>(completed.begin(), completed.end()), total_bytes, chunk_bytes);
}

std::string serialize_parallel_manifest(const ParallelManifest& manifest) {
  // The ordered type keeps keys in the order they are set, where the plain one would sort them.
  // The strings must be valid UTF-8, since dump() throws on anything else.
  nlohmann::ordered_json json;
  json["version"] = manifest.version;
  json["video_id"] = manifest.video_id;
  json["total_bytes"] = manifest.total_bytes;
  json["chunk_bytes"] = manifest.chunk_bytes;
  json["completed"] = manifest.completed;
  // An absent validator is left out rather than written as null, because the parser refuses one
  // that is not a string.
  if (manifest.validator) json["validator"] = *manifest.validator;
  return json.dump();
}

std::optional<ParallelManifest> parse_parallel_manifest(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  // The JSON reader keeps the last of repeated keys; the manifest format refuses them, so the
  // keys of the top-level object are counted while parsing.
  bool repeated = false;
  std::set<std::string> seen;
  nlohmann::json::parser_callback_t callback = [&](int depth, nlohmann::json::parse_event_t event,
                                                   nlohmann::json& parsed) {
    // Depth 1 is the top-level object, so repeated keys inside a nested unknown value do not
    // matter.
    if (event == nlohmann::json::parse_event_t::key && depth == 1) {
      if (!seen.insert(parsed.get<std::string>()).second) repeated = true;
    }
    return true;
  };
  // With exceptions off, a syntax error comes back as a discarded value, which the next check
  // turns into nothing.
  nlohmann::json json = nlohmann::json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
  if (json.is_discarded() || repeated || !json.is_object()) return std::nullopt;
  // Presence is settled first, because the [] lookups below would insert a null for a missing key.
  for (const char* key : {"version", "video_id", "total_bytes", "chunk_bytes", "completed"})
    if (!json.contains(key)) return std::nullopt;
  ParallelManifest manifest;
  auto version = as_unsigned(json["version"]);
  auto total = as_unsigned(json["total_bytes"]);
  auto chunk = as_unsigned(json["chunk_bytes"]);
  // The range is checked before the narrowing cast below: 4294967297 would otherwise turn into 1
  // and pass for a known version.
  if (!version || *version > std::numeric_limits<std::uint32_t>::max() || !total || !chunk) return std::nullopt;
  if (!json["video_id"].is_string() || !json["completed"].is_array()) return std::nullopt;
  manifest.version = static_cast<std::uint32_t>(*version);
  manifest.video_id = json["video_id"].get<std::string>();
  manifest.total_bytes = *total;
  manifest.chunk_bytes = *chunk;
  for (const auto& item : json["completed"]) {
    auto index = as_unsigned(item);
    if (!index) return std::nullopt;
    manifest.completed.push_back(*index);
  }
  if (auto validator = json.find("validator"); validator != json.end()) {
    if (!validator->is_string()) return std::nullopt;
    manifest.validator = validator->get<std::string>();
  }
  return manifest;
}

std::expected<void, std::string> replace_file_through_temp(const std::filesystem::path& path,
                                                           const std::filesystem::path& temp, std::string_view text,
                                                           std::string_view what) {
  // Truncating clears whatever an interrupted save left behind. temp has to lie on the same file
  // system as path, because rename cannot move a file across two.
  auto file = open_partial_file(temp, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!file) return std::unexpected(map_download_io_error(fmt::format("Failed to open {}", what), file.error()));
  // A half-written temporary file would only be left for the next save or a delete to find.
  auto fail = [&](std::string_view step, const IoError& error) {
    remove_file_entry(temp);
    return std::unexpected(map_download_io_error(fmt::format("Failed to {} {}", step, what), error));
  };
  if (auto written = write_all(file->get(), text); !written) return fail("write", write_io_error(written.error()));
  file->reset();
  // errno is read while the argument is built, before fail removes the temporary file and might
  // change it.
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail("replace", os_io_error(errno));
  return {};
}

std::expected<void, std::string> save_parallel_manifest(const std::filesystem::path& path,
                                                        const ParallelManifest& manifest) {
  return replace_file_through_temp(path, manifest_temp_path(path), serialize_parallel_manifest(manifest),
                                   "chunk manifest");
}

// A missing, unreadable, oversized or foreign manifest all give the same answer, nothing. The
// validator is not compared here; it is returned for the caller to judge.
std::optional<ParallelManifest> load_parallel_manifest(const std::filesystem::path& path, std::string_view video_id,
                                                       std::uint64_t total_bytes, std::uint64_t chunk_bytes) {
  auto file = open_partial_file(path, O_RDONLY);
  if (!file) return std::nullopt;
  std::string text;
  char buffer[16 * 1024];
  // A manifest is a few bytes per chunk; anything far beyond that is not one of ours.
  constexpr std::size_t kMostBytes = 16 * 1024 * 1024;
  for (;;) {
    ssize_t n = ::read(file->get(), buffer, sizeof buffer);
    // A read interrupted by a signal has transferred nothing and is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kMostBytes) return std::nullopt;
  }
  auto manifest = parse_parallel_manifest(text);
  // The sizes must agree because an index has meaning only with them: under another chunk size the
  // same number names other bytes.
  if (!manifest || manifest->version != 1 || manifest->video_id != video_id || manifest->total_bytes != total_bytes ||
      manifest->chunk_bytes != chunk_bytes)
    return std::nullopt;
  // Indices are taken once each, and only those of chunks that exist.
  const std::uint64_t count = chunk_count(total_bytes, chunk_bytes);
  // The set both sorts and removes repeats. For a file of 3 chunks, a list of 2, 0, 2, 7 comes
  // back as 0, 2.
  std::set<std::uint64_t> unique;
  for (std::uint64_t index : manifest->completed)
    if (index < count) unique.insert(index);
  manifest->completed.assign(unique.begin(), unique.end());
  return manifest;
}

}  // namespace zamrel
