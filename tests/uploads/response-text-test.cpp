// Status words and the kept start of an error body.
#include <gtest/gtest.h>

#include "runtime/utf8.h"
#include "uploads/response-text.h"

namespace zamrel {
namespace {

TEST(ResponseText, StatusCarriesItsReasonPhrase) {
  const std::pair<long, std::string> cases[] = {
      {403, "403 Forbidden"},
      {404, "404 Not Found"},
      {503, "503 Service Unavailable"},
      {429, "429 Too Many Requests"},
      {599, "599 <unknown status code>"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(upload_status_text(status), text);
}

TEST(ResponseText, BodyIsDecodedAndCutWithoutSplittingACharacter) {
  struct Case {
    std::string body;
    std::optional<std::string> content_type;
    std::size_t max;
    std::string expected;
  };
  const Case cases[] = {
      {"short", std::nullopt, 500, "short"},
      {std::string(600, 'a'), "application/xml", 500, std::string(500, 'a')},
      // "é" is two bytes; byte 5 falls inside the third one, so the cut comes before it.
      {"\xC3\xA9\xC3\xA9\xC3\xA9", std::nullopt, 5, "\xC3\xA9\xC3\xA9"},
      {"ok\xFFok", "text/plain", 500, "ok\xEF\xBF\xBDok"},
      {"caf\xE9 \x80", "text/plain; charset=ISO-8859-1", 500, "caf\xC3\xA9 \xE2\x82\xAC"},
  };
  for (const auto& c : cases) {
    std::string text = body_text_prefix(c.body, c.content_type, c.max);
    EXPECT_EQ(text, c.expected);
    EXPECT_TRUE(is_valid_utf8(text));
  }
}

}  // namespace
}  // namespace zamrel
