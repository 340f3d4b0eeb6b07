// Finding the outside programs the helper runs (ffmpeg, a Whisper program, python3): each candidate in
// the absolute "PATH" directories, then as given when it is an absolute path. The working directory is
// never searched, and only regular files that this process may execute count.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace zamrel {

// A regular executable file named `name` in one of the absolute "PATH" directories.
std::optional<std::filesystem::path> find_in_path(std::string_view name);

// The first candidate that yields a program, or absent.
std::optional<std::filesystem::path> find_first_program(std::initializer_list<std::string_view> candidates);

// python3, for the transcription runner and the matting script.
std::optional<std::filesystem::path> find_python3();

}  // namespace zamrel
