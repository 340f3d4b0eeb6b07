// Small text forms shared by the helper's jobs and lockfile: a path shown in double quotes, a child's
// exit status as the job texts print it, secure random hex, and the constant-time token comparison.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/child-process.h"

namespace zamrel {

// The path in double quotes, with quotes and backslashes escaped: "\"/home/me/.zamrel/helper.json\"".
std::string quoted_path(const std::filesystem::path& path);

// "Some(2)" for an exit code, "None" when a signal ended the child.
std::string exit_status_text(const ChildResult& result);

// `bytes` bytes from the operating system's secure random source, as lower-case hex (two digits a byte,
// high digit first). Fails only when the source cannot deliver.
std::expected<std::string, std::string> random_hex(std::size_t bytes);

// Whole-text comparison whose running time does not depend on where the texts first differ.
bool same_secret(std::string_view presented, std::string_view secret);

// A path handed to a program as a positional argument: one that begins with "-" gets "./" in front, so
// the program opens that file instead of reading the path as an option.
std::string as_positional(const std::string& path);

}  // namespace zamrel
