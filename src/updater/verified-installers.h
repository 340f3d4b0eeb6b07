// The installers this process downloaded, and whether each matched the digest its release
// published. Only such a file, unchanged since, is ever handed to the installation.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zamrel {

inline constexpr std::string_view kInstallerWithoutDigest =
    "Update cannot be installed: the release gives no SHA-256 to verify it";
inline constexpr std::string_view kInstallerNotOurs =
    "Update cannot be installed: the installer was not downloaded and verified by this application";
inline constexpr std::string_view kInstallerChanged =
    "Update cannot be installed: the installer has changed since it was verified";

// Called before a download (re)writes the file: whatever was known about it no longer holds.
void forget_installer(const std::filesystem::path& path);

// Records a finished download. `sha256` is the lower-case digest it matched, or empty when the
// release gave none (the file is then kept but can never be installed).
void remember_installer(const std::filesystem::path& path, const std::string& sha256);

// Succeeds only for a file recorded with a digest whose identity, size, time and content are
// still those that were verified.
std::expected<void, std::string> check_installable(const std::filesystem::path& path);

// Lower-case hexadecimal SHA-256 of a file's bytes as they are on disk.
std::expected<std::string, std::string> sha256_file(const std::filesystem::path& path);

}  // namespace zamrel
