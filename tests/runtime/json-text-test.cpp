// The one-pass JSON checker against the JSON library itself: on texts cut, changed and grown at
// random it accepts exactly what the library reads, and what it calls the library's form is
// exactly what the library prints.
#include "runtime/json-text.h"

#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zamrel {
namespace {

// Far above what the seeds and their few changes reach, so a rejection under these bounds is about
// syntax and not size.
constexpr JsonTextBounds kWide{.most_depth = 1000, .most_bytes = 1 << 20, .most_string_bytes = 1 << 20};

void expect_as_the_library(const std::string& text) {
  SCOPED_TRACE(text);
  const auto checked = check_json_text(text, kWide);
  const bool library_reads = nlohmann::json::accept(text);
  // A fatal assertion leaves only this helper, which is why the loop in the test asks
  // HasFatalFailure after calling it.
  ASSERT_EQ(checked.has_value(), library_reads) << (checked ? "accepted" : checked.error());
  // The claim covers every byte, including indentation, key order and the spelling of numbers: a
  // repeated key, for example, is dropped by parse, so such a text would not match its dump.
  if (checked && checked->canonical) EXPECT_EQ(text, nlohmann::json::parse(text).dump(2));
}

TEST(JsonText, AcceptsWhatTheLibraryReadsAndKnowsItsForm) {
  const nlohmann::json sample = {
      {"items",
       {{{"url", "https://x.invalid/a?b=c&d=%2F"}, {"progress", 45.3}, {"n", -12}, {"done", true}},
        {{"name", "épisode \"1\" — 日本 🎬"}, {"progress", 100.0}, {"n", 18446744073709551615ull}, {"x", nullptr}}}},
      {"empty", {{"a", nlohmann::json::array()}, {"o", nlohmann::json::object()}}},
      {"esc", "\b\f\n\r\t\x01\x1f\\/"},
      {"numbers", {0, 1e-7, 1e20, -0.0, 0.1, 1.5e300}},
  };
  // Of the three dumps, only the one with indent 2 is in the form that is compared. The escapes in
  // the fourth seed are valid, but the library prints those characters as plain UTF-8. The last
  // seed holds malformed numbers such as 01 and 2., so both sides must reject it unchanged.
  const std::string seeds[] = {sample.dump(2), sample.dump(), sample.dump(4), "[\"\\u00e9\\ud83c\\udfac\\u0041\"]",
                               "[1.0e2, 01, -0, 1E+2, -, 2., .5, 1e, 1e400, -1e400, 1e-400, 123456789012345678901234]"};
  // Bytes that change what a text means: structure, escapes, digits, signs, UTF-8 lead and
  // continuation bytes, control characters, white space.
  const std::string alphabet =
      "{}[],:\"\\/ubfnrt0123456789-+.eE \n\t\rxa\x01\x7f\xc3\xa9\xe6\x97\xa5\xf0\x9f\xed\xa0\xff";
  // A fixed seed makes each run produce the same texts, so a failure can be repeated.
  std::mt19937 random(20250302);
  for (const auto& seed : seeds) {
    expect_as_the_library(seed);
    for (int round = 0; round < 3000; ++round) {
      std::string text = seed;
      const int changes = 1 + static_cast<int>(random() % 3);
      // Erasing or cutting can leave the text empty, and the modulo by its size would then divide
      // by zero.
      for (int change = 0; change < changes && !text.empty(); ++change) {
        const std::size_t at = random() % text.size();
        const char byte = alphabet[random() % alphabet.size()];
        switch (random() % 4) {
          case 0: text[at] = byte; break;
          case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), byte); break;
          case 2: text.erase(at, 1); break;
          case 3: text.resize(at); break;
        }
      }
      expect_as_the_library(text);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(JsonText, BoundsAreCheckedWhereTheyArePassed) {
  constexpr JsonTextBounds kSmall{.most_depth = 3, .most_bytes = 40, .most_string_bytes = 5};
  const struct {
    std::string text;
    std::string answer;  // "" when accepted
  } cases[] = {
      {"[[[1]]]", ""},
      {"[[[[1]]]]", "nesting deeper than 3 levels at line 1 column 4"},
      {"[{\"a\":\n[{}]}]", "nesting deeper than 3 levels at line 2 column 2"},
      {"[\"12345\"]", ""},
      {"[\"123456\"]", "string longer than 5 bytes at line 1 column 2"},
      {"[\"\\n\\n\\n\"]", "string longer than 5 bytes at line 1 column 2"},  // counted as written
      {"[\"" + std::string(30, 'x'), "string longer than 5 bytes at line 1 column 2"},
      {std::string(41, ' '), "text of 41 bytes is longer than the limit of 40 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto checked = check_json_text(c.text, kSmall);
    EXPECT_EQ(checked ? std::string() : checked.error(), c.answer);
  }
}

}  // namespace
}  // namespace zamrel
