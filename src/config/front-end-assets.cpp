// Serving the embedded front end: Brotli decoding per request and the page-request lookup rules.
#include "config/front-end-assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "runtime/ascii.h"
#include "runtime/utf8.h"

namespace zamrel {
namespace {

// Inflates one complete Brotli stream through a 64 KiB buffer into a growing string. All the input
// is offered at once, so the loop goes round again only while the decoder has more output than the
// buffer holds.
std::optional<std::string> decompress(std::span<const unsigned char> data) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  std::array<std::uint8_t, 64 * 1024> buffer{};
  std::size_t available_in = data.size();
  const std::uint8_t* next_in = data.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = buffer.size();
    std::uint8_t* next_out = buffer.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    // Appended before the result is looked at, because the call that reports success can also
    // deliver the last bytes.
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  // A stream that ends early (NEEDS_MORE_INPUT) or is corrupt counts as missing.
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Looks only at the last path segment, so a dot in a directory name does not count.
// "/js/app.min.js" gives "js", while "/a.b/c" and a name whose only dot leads it, such as ".env",
// give nothing.
std::string_view extension_of(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

std::optional<std::string> mime_by_extension(std::string_view path) {
  const std::string ext = ascii_lower(extension_of(path));
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"cjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"ico", "image/vnd.microsoft.icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"txt", "text/plain"},
      {"wasm", "application/wasm"},
      {"webmanifest", "application/manifest+json"},
  };
  for (const auto& [e, type] : kTypes)
    if (ext == e) return std::string(type);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> AssetProvider::get(std::string_view key) const {
  auto entries = assets_.entries;
  // The binary search relies on the entries being sorted by key. It yields the first key not less
  // than the one sought, hence the equality test that follows.
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const AssetEntry& entry, std::string_view k) { return entry.key < k; });
  if (it == entries.end() || it->key != key) return std::nullopt;
  return decompress(it->data);
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two hex digits after the sign; "%4" at the end or "%zz" is copied as it
    // stands. Decoded output is not scanned again, so "%2541" becomes "%41" and not "A".
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  // Converted once the bytes are all joined, since one character may span several escapes:
  // "%C3%A9" is a single two-byte letter.
  return utf8_lossy(bytes);
}

AssetLookup resolve_asset(const AssetProvider& provider, std::string_view request_path) {
  std::string_view raw = request_path;
  // One trailing slash is dropped, so "/docs/" and "/docs" look up the same keys, and "/" becomes
  // empty and then index.html.
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  if (path.empty()) path = "index.html";
  else if (path.front() == '/') path.erase(0, 1);

  AssetLookup lookup;
  // Tried in order, the exact name first. "/docs" asks for "/docs", "/docs.html",
  // "/docs/index.html" and at last "/index.html", the host page that answers routes with no asset
  // of their own.
  const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
  for (const auto& candidate : candidates) {
    std::string key = "/" + candidate;
    if (auto content = provider.get(key)) {
      // The type must be worked out before the next line moves the key and content away.
      std::string mime = mime_type_for(request_path, key, *content);
      lookup.answer = AssetAnswer{std::move(key), std::move(*content), std::move(mime)};
      return lookup;
    }
    // Misses keep the order tried; when no candidate answers, the lookup returns with all four
    // keys listed and no answer set.
    lookup.misses.push_back(std::move(key));
  }
  return lookup;
}

std::string mime_type_for(std::string_view request_path, std::string_view answer_key, std::string_view content) {
  // The entry that answers decides first: a route such as /projects/42.js that falls back to the
  // host page is still HTML.
  if (auto type = mime_by_extension(answer_key)) return *type;
  if (auto type = mime_by_extension(request_path)) return *type;
  // Reached only when neither path has a known extension. The first 512 bytes are then checked for
  // an HTML opening after leading whitespace; anything else is served as plain bytes.
  const std::string_view head = trim_start(content.substr(0, 512), kLineWhitespace);
  if (istarts_with(head, "<!doctype") || istarts_with(head, "<html")) return "text/html";
  return "application/octet-stream";
}

}  // namespace zamrel
