// Reading the release manifest strictly, comparing versions, and building the update answer.
#include "updater/release-manifest.h"

#include <charconv>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "bridge/command-args.h"
#include "runtime/unicode-trim.h"

namespace zamrel {
namespace {

// Tracks the keys of the manifest object and of each platform entry while the text is read,
// because the JSON library keeps the last of two equal keys without a word.
class DuplicateKeyGuard {
 public:
  // Parser callback that mirrors the nesting in frames_: each object or array pushes a frame, its
  // end pops it, and a key is judged against the innermost frame. A duplicate is recorded, not
  // thrown, so the caller has to ask error() after parsing.
  bool on_event(int, Json::parse_event_t event, const Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        // The parent's last key is the one this container is the value of; keeping it lets
        // canonical_key recognise the "platforms" object later. Arrays get frames too, so that the
        // frame count stays the true nesting depth.
        frames_.push_back({event == Json::parse_event_t::object_start,
                           frames_.empty() ? std::string() : frames_.back().last_key,
                           {},
                           {}});
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!frames_.empty()) frames_.pop_back();
        break;
      case Json::parse_event_t::key: {
        if (frames_.empty()) break;
        Frame& frame = frames_.back();
        frame.last_key = parsed.get<std::string>();
        std::string_view canonical = canonical_key(frame.last_key);
        // Only the first duplicate is kept as the error; insert reports false when the field was
        // already seen in this same object.
        if (!canonical.empty() && !frame.seen.insert(std::string(canonical)).second && error_.empty())
          error_ = fmt::format("duplicate field `{}`", canonical);
        break;
      }
      case Json::parse_event_t::value: break;
    }
    // True tells the parser to keep the element; false would drop it from the resulting document.
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  struct Frame {
    bool is_object;
    std::string key_in_parent;
    // Holds canonical names, so "pubDate" followed by "pub_date" collides. Each object starts with
    // an empty set, so two platform entries may both have a "url".
    std::set<std::string> seen;
    std::string last_key;
  };

  // The field a key fills in the object being read, or empty when the key is not one we read.
  std::string_view canonical_key(std::string_view key) const {
    if (!frames_.back().is_object) return {};
    if (frames_.size() == 1) {
      // Both spellings fold into one name here. The views returned by this function point at
      // string literals and so outlive the key passed in.
      if (key == "pub_date") return "pubDate";
      for (std::string_view known : {"version", "notes", "pubDate", "mandatory", "platforms"})
        if (key == known) return known;
      return {};
    }
    // Three frames mean root, the "platforms" object and one entry. In {"platforms": {"x": {"url":
    // "u"}}}, "url" is read with frames_[1].key_in_parent equal to "platforms", while an object at
    // the same depth under another root key isn't checked.
    bool in_platform_entry = frames_.size() == 3 && frames_[1].is_object && frames_[1].key_in_parent == "platforms";
    if (in_platform_entry)
      for (std::string_view known : {"url", "sha256", "version"})
        if (key == known) return known;
    return {};
  }

  std::vector<Frame> frames_;
  std::string error_;
};

// Absent and wrongly typed are separate errors; null counts as wrongly typed here, unlike in
// optional_string.
std::expected<std::string, std::string> required_string(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::unexpected(fmt::format("missing field `{}`", key));
  if (!it->is_string()) return std::unexpected(describe_mismatch(*it, "a string"));
  return it->get<std::string>();
}

// Two layers of result: the outer error means a wrong type, while an empty inner optional means
// the key is absent or null.
std::expected<std::optional<std::string>, std::string> optional_string(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return std::unexpected(describe_mismatch(*it, "a string"));
  return std::optional<std::string>(it->get<std::string>());
}

// Stops at the first bad field, in the order url, sha256, version. Only url is required.
std::expected<PlatformArtifact, std::string> read_artifact(const Json& value) {
  if (!value.is_object()) return std::unexpected(describe_mismatch(value, "struct PlatformArtifact"));
  PlatformArtifact artifact;
  auto url = required_string(value, "url");
  if (!url) return std::unexpected(url.error());
  artifact.url = std::move(*url);
  auto sha = optional_string(value, "sha256");
  if (!sha) return std::unexpected(sha.error());
  artifact.sha256 = std::move(*sha);
  auto version = optional_string(value, "version");
  if (!version) return std::unexpected(version.error());
  artifact.version = std::move(*version);
  return artifact;
}

// An optional "+", then one or more ASCII digits that fit 64 bits; anything else reads as 0.
std::uint64_t version_part(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  for (char c : text)
    if (c < '0' || c > '9') return 0;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number beyond 64 bits, such as 18446744073709551616, makes from_chars report out of range
  // and so counts as 0.
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

}  // namespace

// Errors come in a fixed order: broken JSON first, then duplicate fields, then the type of the
// root, then the fields one by one. The first one found is returned and no partial manifest gets
// out.
std::expected<RemoteReleaseManifest, std::string> parse_release_manifest(std::string_view text) {
  DuplicateKeyGuard guard;
  Json root;
  try {
    root = Json::parse(
        text, [&](int depth, Json::parse_event_t event, Json& parsed) { return guard.on_event(depth, event, parsed); });
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  // Has to precede the field reads, since root by now holds just the last of any repeated values.
  if (!guard.error().empty()) return std::unexpected(guard.error());
  if (!root.is_object()) return std::unexpected(describe_mismatch(root, "struct RemoteReleaseManifest"));

  RemoteReleaseManifest manifest;
  auto version = required_string(root, "version");
  if (!version) return std::unexpected(version.error());
  manifest.version = std::move(*version);
  auto notes = optional_string(root, "notes");
  if (!notes) return std::unexpected(notes.error());
  manifest.notes = std::move(*notes);
  // At most one spelling can be present at this point, because the guard has already turned a
  // manifest with both into an error.
  auto pub_date = optional_string(root, root.contains("pub_date") ? "pub_date" : "pubDate");
  if (!pub_date) return std::unexpected(pub_date.error());
  manifest.pub_date = std::move(*pub_date);
  if (auto it = root.find("mandatory"); it != root.end() && !it->is_null()) {
    if (!it->is_boolean()) return std::unexpected(describe_mismatch(*it, "a boolean"));
    manifest.mandatory = it->get<bool>();
  }
  // Every entry is read, not just the one for this build, so a malformed artifact for another
  // platform rejects the whole manifest. Absent or null leaves platforms unset, whereas {} gives
  // an empty map.
  if (auto it = root.find("platforms"); it != root.end() && !it->is_null()) {
    if (!it->is_object()) return std::unexpected(describe_mismatch(*it, "a map"));
    std::map<std::string, PlatformArtifact> platforms;
    for (const auto& [key, value] : it->items()) {
      auto artifact = read_artifact(value);
      if (!artifact) return std::unexpected(artifact.error());
      platforms.emplace(key, std::move(*artifact));
    }
    manifest.platforms = std::move(platforms);
  }
  return manifest;
}

// Trims the text, drops leading "v"s and reads up to three dot-separated pieces. "v1.12.3-beta.1"
// splits into "1", "12" and "3-beta", and the cut at '-' leaves {1, 12, 3}; "2.1" gives {2, 1, 0}.
VersionTriple parse_semver(std::string_view text) {
  text = trim_unicode_space(text);
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  std::string_view pieces[3];
  for (int i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    pieces[i] = text.substr(0, dot);
    if (dot == std::string_view::npos) {
      text = {};
      // Pieces after the last one present stay missing.
      for (int j = i + 1; j < 3; ++j) pieces[j] = {};
      break;
    }
    text.remove_prefix(dot + 1);
  }
  // find returns npos when there is no '-', and substr then keeps the whole piece.
  std::string_view patch = pieces[2].substr(0, pieces[2].find('-'));
  return {version_part(pieces[0]), version_part(pieces[1]), version_part(patch)};
}

ManifestAddresses derive_manifest_addresses(std::string_view api_url) {
  std::string base(api_url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::string origin = base;
  // Replaces the seven characters "://api." by "://", so the "api." label goes and the rest of the
  // address stays. Without a match the origin equals the base.
  if (auto at = origin.find("://api."); at != std::string::npos) origin.replace(at, 7, "://");
  return {base + "/api/desktop/latest-version", origin, origin + "/downloads/latest.json",
          origin + "/downloads/latest"};
}

UpdateInfo build_update_info(const RemoteReleaseManifest& manifest, std::string_view current_version,
                             const ManifestAddresses& addresses) {
  // Points into the manifest's own map, which outlives this call; null means no entry for this
  // platform.
  const PlatformArtifact* artifact = nullptr;
  if (manifest.platforms) {
    auto it = manifest.platforms->find(std::string(kUpdatePlatformKey));
    if (it != manifest.platforms->end()) artifact = &it->second;
  }
  UpdateInfo info;
  info.current_version = std::string(current_version);
  // The platform's own version wins over the manifest's, so one platform can be at a different
  // release from the others.
  info.latest_version = artifact && artifact->version ? *artifact->version : manifest.version;
  info.notes = manifest.notes.value_or(std::string(kDefaultReleaseNotes));
  info.pub_date = manifest.pub_date.value_or("");
  info.mandatory = manifest.mandatory.value_or(false);
  info.download_url = artifact ? artifact->url : addresses.default_download;
  // Empty text stands for "no digest published", both without an artifact and for an artifact that
  // lacks one.
  info.sha256 = artifact && artifact->sha256 ? *artifact->sha256 : "";
  // Compares major, minor, patch as numbers, so 1.10.0 is newer than 1.9.3. An equal or older
  // release offers no update, and since the suffix is cut off, 1.2.0-beta equals 1.2.0.
  info.update_available = parse_semver(info.latest_version) > parse_semver(current_version);
  return info;
}

OrderedJson to_json(const UpdateInfo& info) {
  OrderedJson out = OrderedJson::object();
  out["updateAvailable"] = info.update_available;
  out["currentVersion"] = info.current_version;
  out["latestVersion"] = info.latest_version;
  out["notes"] = info.notes;
  out["pubDate"] = info.pub_date;
  out["mandatory"] = info.mandatory;
  out["downloadUrl"] = info.download_url;
  out["sha256"] = info.sha256;
  return out;
}

}  // namespace zamrel
