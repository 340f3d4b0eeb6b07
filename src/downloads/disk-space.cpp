/*
 * Finds the free space for a path by running df and reading its text, and reports it as JSON
 * together with details of the volume. disk_space_info first climbs from the requested path to one
 * that exists, since the target of a download may not be there yet, then has df measure that one.
 * A df run that fails or times out, or output that cannot be read, raises no error: it yields a
 * default AvailableSpace, which passes through to the JSON.
 */
#include "downloads/disk-space.h"

#include <sys/stat.h>

#include <charconv>
#include <filesystem>
#include <limits>
#include <vector>

#include "downloads/volumes.h"
#include "runtime/ascii.h"
#include "runtime/child-process.h"
#include "runtime/utf8.h"

namespace zamrel {
namespace {

// A signed decimal: one optional sign, then ASCII digits only.
std::optional<std::int64_t> parse_signed(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A sign with no digits after it is not a number.
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative) {
    if (magnitude > kMax) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
  }
  // The negative range reaches one further than the positive. That lowest value is returned by
  // name, because its magnitude does not fit the signed type and could not be negated.
  if (magnitude > kMax + 1) return std::nullopt;
  return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
}

std::int64_t saturating_kib_to_bytes(std::int64_t blocks) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // The limits are tested before multiplying, since signed overflow is undefined.
  if (blocks > kMax / 1024) return kMax;
  if (blocks < kMin / 1024) return kMin;
  return blocks * 1024;
}

bool has_metadata(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

AvailableSpace parse_df_output(std::string_view output) {
  auto first_break = output.find('\n');
  if (first_break == std::string_view::npos) return {};
  std::string_view rest = output.substr(first_break + 1);
  std::string_view line = rest.substr(0, rest.find('\n'));
  if (line.empty() && rest.empty()) return {};
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

  auto fields = split_words(line, kAsciiWhitespace);
  if (fields.size() < 6) return {};
  // Blanks in the file system's name shift the columns, so the fields are located from the first
  // one ending in "%". In "/dev/disk1 1000 400 600 40% /Volumes/My Disk" that is field 4: the 600
  // before it gives 614,400 bytes, and the words after it are joined to "/Volumes/My Disk".
  size_t percent = 0;
  while (percent < fields.size() && !fields[percent].ends_with('%')) ++percent;
  if (percent == fields.size() || percent < 4) return {};
  auto blocks = parse_signed(fields[percent - 1]);
  if (!blocks) return {};
  if (percent + 1 >= fields.size()) return {};
  std::string mount;
  for (size_t i = percent + 1; i < fields.size(); ++i) {
    if (!mount.empty()) mount += ' ';
    mount += fields[i];
  }
  return {saturating_kib_to_bytes(*blocks), mount};
}

AvailableSpace get_available_space(const std::string& path, std::chrono::milliseconds timeout) {
  // df would read a leading "-" as an option.
  std::string argument = path.starts_with('-') ? "./" + path : path;
  // -k asks for 1024-byte blocks and -P for one line per file system, and parse_df_output relies
  // on both.
  auto result = run_child({.argv = {"df", "-kP", argument}, .timeout = timeout});
  if (!result || result->timed_out) return {};
  auto text = utf8_lossy(result->out);
  return parse_df_output(text);
}

std::string nearest_existing_path(const std::string& path) {
  std::filesystem::path candidate(path);
  while (!has_metadata(candidate.string())) {
    if (!candidate.has_relative_path() && candidate.has_root_directory()) break;  // "/" itself
    auto parent = candidate.parent_path();
    // A relative path runs out of parents, so "videos/a.mp4" with neither part present ends at the
    // current directory.
    if (parent.empty() || parent == candidate) return ".";
    candidate = parent;
  }
  return candidate.string();
}

nlohmann::json disk_space_info(const std::string& path, std::chrono::milliseconds timeout) {
  // The volume is looked up by the requested path, not by the ancestor that df measures, which may
  // lie on another volume.
  VolumeState volume = volume_mount_point(path);
  std::string checked = nearest_existing_path(path);
  AvailableSpace space = get_available_space(checked, timeout);
  nlohmann::json info = nlohmann::json::object();
  info["availableBytes"] = space.available_bytes;
  info["checkedPath"] = utf8_lossy(checked);
  info["mountPoint"] = volume.mount_point ? nlohmann::json(*volume.mount_point) : nlohmann::json(nullptr);
  info["mountMissing"] = volume.missing;
  // -1 stands for an unknown amount, and then no mount is named either.
  info["mountedOn"] =
      space.available_bytes == -1 || !space.mounted_on ? nlohmann::json(nullptr) : nlohmann::json(*space.mounted_on);
  return info;
}

}  // namespace zamrel
