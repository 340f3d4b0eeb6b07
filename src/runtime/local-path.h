// Local paths handled with care: the first check of every command that takes a path from the page
// (absolute, no "." or ".." components, so it names exactly the place it spells out and never one
// relative to the working folder), and keeping a folder that holds secrets private.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zamrel {

// Nothing when `path` is absolute without "." or ".." components or NUL; otherwise
// "Invalid {kind} path: the {noun} must be an absolute path",
// "Invalid {kind} path: the {noun} must not contain a NUL character" or
// "Invalid {kind} path: the {noun} must not contain '.' or '..' components".
std::optional<std::string> absolute_path_problem(std::string_view path, std::string_view kind, std::string_view noun);

// Sets an existing folder to 0700 when it belongs to this user and is open to others (a folder an
// older version or the user created); another user's folder is left alone. Best effort: the
// caller's write goes on whatever happens here.
void keep_folder_private(const std::filesystem::path& dir);

}  // namespace zamrel
