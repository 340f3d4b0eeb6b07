// The native log: Info and above, to standard output and to "<product>.log" in the log folder,
// one line per record: [YYYY-MM-DD][HH:MM:SS][target][LEVEL] message (UTC). The file is started
// anew when a record would take it past 40000 bytes.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace zamrel {

// The logger of one target ("app_lib", "app_lib::helper", …), sharing the process's sinks.
// Before init_logging it writes to standard output only.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

// Opens the log file in `directory` (created with its parents) and routes every target there too.
std::expected<void, std::string> init_logging(const std::filesystem::path& directory, std::string_view file_name);

// Flushes every sink; called before the process ends.
void flush_logs();

}  // namespace zamrel
