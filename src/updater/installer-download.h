// Pieces of the installer download that are worth knowing on their own: where the file goes,
// how it is created, and what a progress event carries.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "bridge/command.h"
#include "runtime/unique-fd.h"

namespace zamrel {

inline constexpr std::string_view kDefaultInstallerName = "zamrel-update-installer";
inline constexpr std::chrono::milliseconds kUpdateProgressInterval{100};

// The last segment of the address's path, the query and fragment cut off first (no percent
// decoding); "zamrel-update-installer" when that is empty, would name a folder ("." or "..") or
// holds a NUL byte.
std::string installer_file_name(std::string_view download_url);

struct InstallerLocation {
  std::filesystem::path directory;
  bool is_shared_temporary = false;  // the system's temporary folder, open to other users
};

// The application's cache folder, else the system's temporary folder.
InstallerLocation installer_location();

// Creates or truncates the installer file. In the shared temporary folder a planted link or a
// file of someone else is refused and the file is private to the user.
std::expected<UniqueFd, std::string> create_installer_file(const std::filesystem::path& path, bool shared_temporary);

struct UpdateDownloadProgress {
  double progress = 0;
  std::uint64_t downloaded_bytes = 0;
  std::uint64_t total_bytes = 0;
  double speed = 0;
  std::uint64_t eta = 0;
};

// `elapsed` counts from the moment the body began to stream.
UpdateDownloadProgress update_download_progress(std::uint64_t downloaded, std::uint64_t total,
                                                std::chrono::steady_clock::duration elapsed);

OrderedJson to_json(const UpdateDownloadProgress& progress);

// What the download established about the stored file: only a verified installer can ever be
// installed, and the page has to know which one it holds before it offers a restart.
enum class InstallerVerdict { Verified, NoSha256 };

// The answer of `download_update`: {"installerPath": text, "verdict": "verified" | "no-sha256"}.
struct DownloadedInstaller {
  std::string installer_path;
  InstallerVerdict verdict = InstallerVerdict::NoSha256;
};

OrderedJson to_json(const DownloadedInstaller& installer);

// "404 Not Found": the status code and its standard reason phrase.
std::string status_with_reason(long status);

}  // namespace zamrel
