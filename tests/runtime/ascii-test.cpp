// ASCII helpers: case folding leaves bytes above 0x7F alone, and each trim keeps to its own set.
#include "runtime/ascii.h"

#include <gtest/gtest.h>

namespace zamrel {
namespace {

TEST(Ascii, CaseFoldingTouchesAsciiLettersOnly) {
  // The T between the two accented letters is lowered while the bytes on both sides of it stay, so
  // folding works byte by byte and does not stop at the first non-ASCII one.
  EXPECT_EQ(ascii_lower("Content-Type: TEXT/Html; \xC3\x89T\xC3\x89"), "content-type: text/html; \xC3\x89t\xC3\x89");
  EXPECT_TRUE(iequals("Authorization", "aUTHORIZATION"));
  // One text being a prefix of the other is not enough; the lengths must match too.
  EXPECT_FALSE(iequals("Authorization", "Authorizatio"));
  EXPECT_FALSE(iequals("\xC3\x89", "\xC3\xA9"));  // É and é are not ASCII letters
  EXPECT_FALSE(iequals("[", "{"));                // 0x5B and 0x7B differ by 0x20 but are not letters
  EXPECT_TRUE(istarts_with("AUTHORIZATION: Bearer x", "Authorization:"));
  EXPECT_TRUE(istarts_with("abc", ""));
  EXPECT_FALSE(istarts_with("Auth", "Authorization:"));
}

TEST(Ascii, EachTrimKeepsToItsSet) {
  struct Case {
    std::string_view text;
    std::string_view set;
    std::string_view both, start, end;
  };
  // A trim stops at the first byte outside its set, even when members of the set follow: with
  // kHttpWhitespace, "\r\n value \r\n" keeps its inner spaces because CR and LF shield them. The
  // bytes C2 A0, a UTF-8 no-break space, are not trimmed. Text made up entirely of the set becomes
  // empty.
  const Case cases[] = {
      {" \tvalue\t ", kHttpWhitespace, "value", "value\t ", " \tvalue"},
      {"\r\n value \r\n", kHttpWhitespace, "\r\n value \r\n", "\r\n value \r\n", "\r\n value \r\n"},
      {"\v\f value \r\n", kLineWhitespace, "\v\f value", "\v\f value \r\n", "\v\f value"},
      {"\v\f\t value \r\n", kAsciiWhitespace, "value", "value \r\n", "\v\f\t value"},
      {"\xC2\xA0x\xC2\xA0", kAsciiWhitespace, "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
      {" \t\r\n", kAsciiWhitespace, "", "", ""},
      {"", kAsciiWhitespace, "", "", ""},
  };
  for (const auto& c : cases) {
    // PrintToString escapes control characters, so a failing case stays readable in the message.
    EXPECT_EQ(trim(c.text, c.set), c.both) << ::testing::PrintToString(std::string(c.text));
    EXPECT_EQ(trim_start(c.text, c.set), c.start) << ::testing::PrintToString(std::string(c.text));
    EXPECT_EQ(trim_end(c.text, c.set), c.end) << ::testing::PrintToString(std::string(c.text));
  }
}

TEST(Ascii, SplitsOnRunsOfSeparators) {
  using Words = std::vector<std::string_view>;
  EXPECT_EQ(split_words("GET /health HTTP/1.1", kAsciiWhitespace), (Words{"GET", "/health", "HTTP/1.1"}));
  // A run of mixed separators counts as one, and runs at either end yield no empty words.
  EXPECT_EQ(split_words("  /dev/sda1\t 100  50\v\f", kAsciiWhitespace), (Words{"/dev/sda1", "100", "50"}));
  EXPECT_EQ(split_words(" \t ", kAsciiWhitespace), Words{});
  // The literal is broken before the b because b is a hex digit and would otherwise be read as
  // part of the \xA0 escape.
  EXPECT_EQ(split_words("a\xC2\xA0"
                        "b",
                        kAsciiWhitespace),
            Words{"a\xC2\xA0"
                  "b"});
}

}  // namespace
}  // namespace zamrel
