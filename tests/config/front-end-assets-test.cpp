// The embedded front end: per-request Brotli decoding, the page-request lookup order with its
// fallbacks, percent-decoding and content types.
#include "config/front-end-assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <map>

namespace zamrel {
namespace {

// Builds a small table of embedded files, compresses their text with Brotli at run time and checks
// what the asset provider gives back. The fixture keeps each plain text beside its compressed
// bytes, so a test can compare a served body with the text it was made from. Direct lookups by key
// come first, then whole page requests, where the keys tried without success are checked along
// with the answer. Percent-decoding and content types are checked on their own, without a
// provider.
std::vector<unsigned char> compress(const std::string& text) {
  // The variable size works in both directions: the encoder reads it as the room in out and
  // overwrites it with the length written, which the resize below cuts the buffer to.
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<unsigned char> out(size);
  // An ASSERT macro returns without a value, so it cannot stand in a function that returns a
  // vector; EXPECT records the failure and goes on.
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

const std::string kIndex =
    "<!doctype html>\n<html lang=\"en\"><head><title>Zamrel Downloader</title></head>"
    "<body><div id=\"root\"></div></body></html>\n";

// A small table like the generated one: keys sorted, contents compressed.
class Assets {
 public:
  Assets() {
    // The map iterates in key order whatever order is written here. That gives the sorted table
    // and puts "/broken.js" at index 3, after "/about.html" and the two "/assets/" keys; a new key
    // that sorts before it shifts the index used below.
    contents_ = {
        {"/about.html", "<html>about</html>"},
        {"/assets/app.js", "export const version = '2.0.8';\n"},
        {"/assets/index-C1sinLGk.css", std::string(35589, 'c')},
        {"/broken.js", ""},
        {"/docs/index.html", "<html>docs</html>"},
        {"/index.html", kIndex},
    };
    for (const auto& [key, content] : contents_) blobs_.push_back(compress(content));
    // An entry whose data does not decode counts as missing.
    blobs_[3] = {0x1b, 0xff, 0x00, 0x12, 0x34};
    std::size_t i = 0;
    // Entries are made only after the undecodable bytes are in place, and blobs_ does not change
    // afterwards. Both loops walk the same map, so blobs_[i] belongs to the key at hand.
    for (const auto& [key, content] : contents_) entries_.push_back({key, blobs_[i++]});
  }
  AssetProvider provider() const { return AssetProvider(FrontEndAssets{entries_}); }
  const std::string& content(const std::string& key) const { return contents_.at(key); }

 private:
  std::map<std::string, std::string> contents_;
  std::vector<std::vector<unsigned char>> blobs_;
  std::vector<AssetEntry> entries_;
};

TEST(AssetProvider, GetDecompressesKnownKeysOnly) {
  Assets assets;
  auto provider = assets.provider();
  EXPECT_EQ(provider.get("/index.html"), kIndex);
  EXPECT_EQ(provider.get("/index.html"), kIndex);  // decoded anew, same bytes
  // A run of 35589 equal letters compresses to far fewer bytes, so this size shows that decoded
  // text came back, not the stored blob.
  EXPECT_EQ(provider.get("/assets/index-C1sinLGk.css")->size(), 35589u);
  // get matches the key exactly, leading slash included; the fallbacks belong to resolve_asset.
  EXPECT_EQ(provider.get("index.html"), std::nullopt);
  EXPECT_EQ(provider.get("/missing.js"), std::nullopt);
  EXPECT_EQ(provider.get("/broken.js"), std::nullopt);
  EXPECT_EQ(AssetProvider().get("/index.html"), std::nullopt);
}

TEST(AssetProvider, RequestLookupOrder) {
  struct Case {
    const char* request;
    const char* answer;
    std::vector<std::string> misses;
    const char* mime;
  };
  // The misses are the keys tried before the answer, in order. "/docs/" loses its trailing slash,
  // so "/docs" and "/docs.html" fail before "/docs/index.html" answers, while "/about" stops at
  // its second try. "/broken.js" is in the table but counts as a miss, and the request ends at the
  // host page.
  const Case cases[] = {
      {"/", "/index.html", {}, "text/html"},
      {"", "/index.html", {}, "text/html"},
      {"/index.html", "/index.html", {}, "text/html"},
      {"/index%2Ehtml", "/index.html", {}, "text/html"},
      {"/assets/index-C1sinLGk.css", "/assets/index-C1sinLGk.css", {}, "text/css"},
      {"/assets/app.js", "/assets/app.js", {}, "text/javascript"},
      {"/projects/42", "/index.html", {"/projects/42", "/projects/42.html", "/projects/42/index.html"}, "text/html"},
      {"/assets", "/index.html", {"/assets", "/assets.html", "/assets/index.html"}, "text/html"},
      {"/about", "/about.html", {"/about"}, "text/html"},
      {"/docs/", "/docs/index.html", {"/docs", "/docs.html"}, "text/html"},
      {"/broken.js", "/index.html", {"/broken.js", "/broken.js.html", "/broken.js/index.html"}, "text/html"},
      {"/%61bout", "/about.html", {"/about"}, "text/html"},
  };
  Assets assets;
  auto provider = assets.provider();
  for (const auto& c : cases) {
    auto lookup = resolve_asset(provider, c.request);
    ASSERT_TRUE(lookup.answer.has_value()) << c.request;
    EXPECT_EQ(lookup.answer->key, c.answer) << c.request;
    EXPECT_EQ(lookup.misses, c.misses) << c.request;
    EXPECT_EQ(lookup.answer->mime_type, c.mime) << c.request;
    // Served unchanged: no content security policy or anything else is added.
    EXPECT_EQ(lookup.answer->content, assets.content(c.answer)) << c.request;
  }
}

TEST(AssetProvider, NoAnswerWithoutTheHostPage) {
  const auto blob = compress("body{}");
  const AssetEntry entries[] = {{"/style.css", blob}};
  auto lookup = resolve_asset(AssetProvider(FrontEndAssets{entries}), "/nothing");
  EXPECT_FALSE(lookup.answer.has_value());
  // The host page is itself looked up last, so without it "/index.html" becomes the fourth miss.
  EXPECT_EQ(lookup.misses,
            (std::vector<std::string>{"/nothing", "/nothing.html", "/nothing/index.html", "/index.html"}));
}

TEST(AssetProvider, PercentDecoding) {
  // Incomplete or non-hex escapes stay as typed. Decoded bytes that are not UTF-8 become U+FFFD:
  // the cut-off sequence E2 82 gives one, while ED A0 80, an encoded surrogate, gives three
  // because A0 cannot follow ED.
  const std::pair<const char*, const char*> cases[] = {
      {"/a%20b", "/a b"},
      {"%41%42%43", "ABC"},
      {"%2e%2E", ".."},
      {"%", "%"},
      {"%2", "%2"},
      {"%zz", "%zz"},
      {"%FF", "\xEF\xBF\xBD"},
      {"%C3%A9", "\xC3\xA9"},
      {"a%C3", "a\xEF\xBF\xBD"},
      {"%E2%82", "\xEF\xBF\xBD"},
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(percent_decode(input), expected) << input;
}

TEST(AssetProvider, ContentTypes) {
  struct Case {
    const char* request;
    const char* key;
    const char* content;
    const char* mime;
  };
  // Empty contents leave the extension to decide, in any letter case. Without an extension the
  // content is examined, past leading blanks. In the last case the request ends in ".js" but the
  // key found is a page, and the answer is text/html.
  const Case cases[] = {
      {"/a.js", "/a.js", "", "text/javascript"},
      {"/a.mjs", "/a.mjs", "", "text/javascript"},
      {"/a.css", "/a.css", "", "text/css"},
      {"/a.HTML", "/a.HTML", "", "text/html"},
      {"/a.svg", "/a.svg", "", "image/svg+xml"},
      {"/a.json", "/a.json", "", "application/json"},
      {"/a.png", "/a.png", "", "image/png"},
      {"/a.woff2", "/a.woff2", "", "font/woff2"},
      {"/favicon.ico", "/favicon.ico", "", "image/vnd.microsoft.icon"},
      {"/route", "/route", "  <!DOCTYPE html><html></html>", "text/html"},
      {"/route", "/route", "<html><body></body></html>", "text/html"},
      {"/blob", "/blob", "\x01\x02\x03", "application/octet-stream"},
      {"/app.js", "/app.js/index.html", "<html></html>", "text/html"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.request, c.key, c.content), c.mime) << c.request;
}

}  // namespace
}  // namespace zamrel
