// Lossy UTF-8 repair: one U+FFFD per maximal invalid subpart, valid text unchanged.
#include "runtime/utf8.h"

#include <gtest/gtest.h>

namespace zamrel {
namespace {

constexpr std::string_view R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8, LossyRepairReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string bytes;
    std::string expected;
  };
  const std::string r(R);
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xE2\x82"
       "A",
       r + "A"},                            // a 3-byte start cut short: one for the two bytes
      {"x\xF0\x9F\x98", "x" + r},           // a 4-byte start cut short by the end: one
      {"\xC0\x80", r + r},                  // C0 never starts a character
      {"\xED\xA0\x80", r + r + r},          // a surrogate: ED admits only 80..9F next
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xE0\x80\xAF", r + r + r},          // overlong
      {"\xFF"
       "a\x80",
       r + "a" + r},  // bytes that never occur, lone continuation
      {"\xC3", r},
      {"\xE2\x28\xA1", r + "(" + r},
      {"\xF1\x80\x80\xE2\x82\xAC", r + "\xE2\x82\xAC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.bytes), c.expected) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.expected) << ::testing::PrintToString(c.bytes);
  }
}

}  // namespace
}  // namespace zamrel
