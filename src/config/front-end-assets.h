// The built web front end compiled into the executable: a read-only table of Brotli-compressed
// files keyed by their path ("/index.html", "/assets/…"), the provider that decompresses an
// entry on every request, and the rules that turn a page request into one of its entries.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zamrel {

struct AssetEntry {
  std::string_view key;                 // begins with "/"
  std::span<const unsigned char> data;  // Brotli-compressed content
};

// Entries sorted by key, as the build-time tool writes them.
struct FrontEndAssets {
  std::span<const AssetEntry> entries;
};

// Defined by the table generated from dist/ (linked into the application only).
FrontEndAssets generated_front_end_assets();

class AssetProvider {
 public:
  AssetProvider() = default;
  explicit AssetProvider(FrontEndAssets assets) : assets_(assets) {}

  // The decompressed bytes of `key`, or nothing when the key is missing or its data does not
  // decode. Decompresses anew on every call; nothing is cached, so it is safe from any thread.
  std::optional<std::string> get(std::string_view key) const;

 private:
  FrontEndAssets assets_;
};

struct AssetAnswer {
  std::string key;      // the entry that answered
  std::string content;  // decompressed bytes, unchanged (no content security policy is added)
  std::string mime_type;
};

struct AssetLookup {
  std::optional<AssetAnswer> answer;
  std::vector<std::string> misses;  // the candidate keys tried before the answer, in order
};

// Answers a page request path (e.g. "/", "/projects/42", "/index%2Ehtml"): one trailing "/"
// removed, percent-decoded, then the path, path + ".html", path + "/index.html", "/index.html".
AssetLookup resolve_asset(const AssetProvider& provider, std::string_view request_path);

// Percent-decoding; byte sequences that are not UTF-8 become U+FFFD.
std::string percent_decode(std::string_view text);

// The content type of an answer, by the answer key's extension, else the request path's, else
// by sniffing the content. Scripts get a JavaScript type so that module scripts load.
std::string mime_type_for(std::string_view request_path, std::string_view answer_key, std::string_view content);

}  // namespace zamrel
