// Free space of the volume that holds a path, from `df -kP`, and whether the target's drive is
// connected. Nothing here fails outward: what cannot be learned is reported as unknown.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zamrel {

struct AvailableSpace {
  std::int64_t available_bytes = -1;      // -1 when unknown
  std::optional<std::string> mounted_on;  // the mount point df measured
};

// How long a `df` run may take before it counts as unknown.
inline constexpr std::chrono::milliseconds kDfTimeout{10'000};

// Parses the output of `df -kP <path>`: the second line, the field before the first "%" field.
AvailableSpace parse_df_output(std::string_view output);

// Runs `df -kP <path>` (no shell, bounded by `timeout`) and parses it.
AvailableSpace get_available_space(const std::string& path, std::chrono::milliseconds timeout = kDfTimeout);

// The nearest part of `path` that exists: the path itself or an ancestor, "." at the end.
std::string nearest_existing_path(const std::string& path);

// The DiskSpaceInfo object of check_disk_space.
nlohmann::json disk_space_info(const std::string& path, std::chrono::milliseconds timeout = kDfTimeout);

}  // namespace zamrel
