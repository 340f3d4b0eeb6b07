// The release manifest that the web service publishes, the version triples it is compared by,
// the two addresses it is fetched from, and the update answer built from it for the page.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/command.h"

namespace zamrel {

// The platform key of this build: macOS on 64-bit Arm.
inline constexpr std::string_view kUpdatePlatformKey = "darwin-aarch64";
inline constexpr std::string_view kDefaultReleaseNotes = "General improvements and bug fixes.";

struct PlatformArtifact {
  std::string url;
  std::optional<std::string> sha256;
  std::optional<std::string> version;
};

struct RemoteReleaseManifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<bool> mandatory;
  std::optional<std::map<std::string, PlatformArtifact>> platforms;
};

// Strict reading: the listed keys with their types (null counts as absent where a key is
// optional), each at most once ("pubDate" and "pub_date" are one key); other keys are ignored.
// The error is the JSON reader's description.
std::expected<RemoteReleaseManifest, std::string> parse_release_manifest(std::string_view text);

struct VersionTriple {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  auto operator<=>(const VersionTriple&) const = default;
};

// Never fails: a part that is missing or not a plain unsigned number reads as 0.
VersionTriple parse_semver(std::string_view text);

struct ManifestAddresses {
  std::string primary;           // <base>/api/desktop/latest-version
  std::string site_origin;       // <base> with its first "://api." turned into "://"
  std::string fallback;          // <origin>/downloads/latest.json
  std::string default_download;  // <origin>/downloads/latest
};

ManifestAddresses derive_manifest_addresses(std::string_view api_url);

struct UpdateInfo {
  bool update_available = false;
  std::string current_version;
  std::string latest_version;
  std::string notes;
  std::string pub_date;
  bool mandatory = false;
  std::string download_url;
  std::string sha256;
};

UpdateInfo build_update_info(const RemoteReleaseManifest& manifest, std::string_view current_version,
                             const ManifestAddresses& addresses);

// The answer as the page reads it, keys in their declared order.
OrderedJson to_json(const UpdateInfo& info);

}  // namespace zamrel
