// The argument reader's texts: "invalid args `key` for command `cmd`: <reason>", for missing keys
// and for values of the wrong kind, required and optional.
#include "bridge/command-args.h"

#include <gtest/gtest.h>

namespace zamrel {
namespace {

// Lets a table row pick at run time which type the reader's templates are instantiated with.
enum class Kind { Text, U64, Boolean, Any, Texts };

// Flattens one lookup to a string, "ok" or the full error text, so that results of different value
// types compare alike. The command name is fixed here and has to match the one spelled out in the
// expected texts.
std::string read(const Json& args, std::string_view key, Kind kind, bool required) {
  ArgReader reader("upload_chunk_to_url", args);
  // Generic because each instantiation returns its own result type. An optional that is absent
  // also gives "ok", so this helper cannot tell it from one that holds a value.
  auto text = [](const auto& result) -> std::string {
    if (!result) return result.error();
    return "ok";
  };
  switch (kind) {
    case Kind::Text:
      return required ? text(reader.required<std::string>(key)) : text(reader.optional<std::string>(key));
    case Kind::U64:
      return required ? text(reader.required<std::uint64_t>(key)) : text(reader.optional<std::uint64_t>(key));
    case Kind::Boolean: return required ? text(reader.required<bool>(key)) : text(reader.optional<bool>(key));
    case Kind::Any: return required ? text(reader.required<Json>(key)) : text(reader.optional<Json>(key));
    case Kind::Texts:
      return required ? text(reader.required<std::vector<std::string>>(key))
                      : text(reader.optional<std::vector<std::string>>(key));
  }
  // Reached only by a value outside the enumerators; the empty text equals neither "ok" nor a
  // prefixed reason, so such a row would fail.
  return "";
}

TEST(ArgReader, Texts) {
  // Key and command appear here and again in the missing-key reason, so that error names both
  // twice.
  const std::string prefix = "invalid args `offset` for command `upload_chunk_to_url`: ";
  struct Case {
    Json args;
    Kind kind;
    bool required;
    std::string expected;  // "ok" or the reason after the prefix
  };
  // A braced pair with a string first becomes an object member, while {"a", 1} inside it stays an
  // array. Null arguments count as a missing key, but a null value is a type error for a required
  // u64 and a valid value for Json. For u64, -1 is a wrong value rather than a wrong type, "12" is
  // not parsed, and 18446744073709551615 (2^64 - 1) is the largest accepted.
  const Case cases[] = {
      {Json::object(), Kind::U64, true, "command upload_chunk_to_url missing required key offset"},
      {Json(nullptr), Kind::U64, true, "command upload_chunk_to_url missing required key offset"},
      {{{"offset", nullptr}}, Kind::U64, true, "invalid type: null, expected u64"},
      {{{"offset", -1}}, Kind::U64, true, "invalid value: integer `-1`, expected u64"},
      {{{"offset", "12"}}, Kind::U64, true, "invalid type: string \"12\", expected u64"},
      {{{"offset", 1.5}}, Kind::U64, true, "invalid type: floating point `1.5`, expected u64"},
      {{{"offset", true}}, Kind::U64, true, "invalid type: boolean `true`, expected u64"},
      {{{"offset", Json::array()}}, Kind::U64, true, "invalid type: sequence, expected u64"},
      {{{"offset", Json::object()}}, Kind::U64, true, "invalid type: map, expected u64"},
      {{{"offset", 18446744073709551615ull}}, Kind::U64, true, "ok"},
      {{{"offset", 0}}, Kind::U64, true, "ok"},
      {{{"offset", 7}}, Kind::Text, true, "invalid type: integer `7`, expected a string"},
      {{{"offset", "x"}}, Kind::Text, true, "ok"},
      {{{"offset", "true"}}, Kind::Boolean, true, "invalid type: string \"true\", expected a boolean"},
      {{{"offset", "x"}}, Kind::Texts, true, "invalid type: string \"x\", expected a sequence"},
      {{{"offset", {"a", 1}}}, Kind::Texts, true, "invalid type: integer `1`, expected a string"},
      {{{"offset", {"a", "b"}}}, Kind::Texts, true, "ok"},
      {{{"offset", nullptr}}, Kind::Any, true, "ok"},
      {Json::object(), Kind::Any, true, "command upload_chunk_to_url missing required key offset"},
      // Optional: missing or null is absent; any other wrong kind still fails.
      {Json::object(), Kind::U64, false, "ok"},
      {{{"offset", nullptr}}, Kind::U64, false, "ok"},
      {{{"offset", -1}}, Kind::U64, false, "invalid value: integer `-1`, expected u64"},
      {{{"offset", 3}}, Kind::Boolean, false, "invalid type: integer `3`, expected a boolean"},
      {{{"offset", "x"}}, Kind::Text, false, "ok"},
      // Keys that no argument uses are ignored.
      {{{"offset", 5}, {"unused", "x"}, {"another", {1, 2}}}, Kind::U64, true, "ok"},
  };
  // Rows hold only the reason, so the prefix is added for errors alone; the dumped arguments
  // identify the row that failed.
  for (const auto& c : cases) {
    std::string got = read(c.args, "offset", c.kind, c.required);
    std::string expected = c.expected == "ok" ? "ok" : prefix + c.expected;
    EXPECT_EQ(got, expected) << c.args.dump();
  }
}

// Checks the values themselves, which the table above reduces to "ok".
TEST(ArgReader, OptionalValuesAreReadAsGiven) {
  Json args = {{"expectedSize", 42}, {"overwrite", false}, {"apiUrls", {"a", "b"}}};
  ArgReader reader("download_file_parallel", args);
  EXPECT_EQ(reader.optional<std::uint64_t>("expectedSize").value(), std::optional<std::uint64_t>(42));
  // The outer value() unwraps the result and the inner optional tells presence, so a given false
  // must not turn into absent.
  EXPECT_EQ(reader.optional<bool>("overwrite").value(), std::optional<bool>(false));
  EXPECT_EQ(reader.optional<std::vector<std::string>>("apiUrls").value()->size(), 2u);
  // A key that is not there succeeds with an empty optional, neither an error nor a zero.
  EXPECT_EQ(reader.optional<std::uint64_t>("numWorkers").value(), std::nullopt);
}

}  // namespace
}  // namespace zamrel
