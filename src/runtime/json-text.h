// Checking a JSON text in one pass without building its value: the grammar (strings' escapes and
// UTF-8, numbers' syntax and range), bounds on nesting, size and string length, and whether the
// text is already byte for byte what the JSON library prints for its value with a two-space indent.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace zamrel {

struct JsonTextBounds {
  std::size_t most_depth = 0;         // arrays and objects open at once ("[]" is one level)
  std::size_t most_bytes = 0;         // the whole text
  std::size_t most_string_bytes = 0;  // one string or key, as written between its quotation marks
};

struct JsonTextCheck {
  // True when the text is exactly the library's pretty text of its value (dump(2)): a newline and
  // the indent before every member and closing bracket of a non-empty container, ": " after a key,
  // keys in ascending byte order without repeats, "{}" and "[]" for empty ones, only the escapes the
  // library writes (\" \\ \b \f \n \r \t and \u00xx for other control characters), other characters
  // as UTF-8, numbers as the library prints the number they read as, no other white space. False
  // where that is not certain.
  bool canonical = false;
  // Where the value's text starts: after a UTF-8 byte order mark, which the library skips too.
  std::size_t value_offset = 0;
};

// Checks `text` as a whole JSON text, as the JSON library reads it (a leading byte order mark is
// allowed; a number must read as a finite double). Runs without recursion in time linear in the
// text. The error tells what is wrong, then "at line L column C" (both counted from 1, the column
// in bytes), and never quotes the text itself; a text over the size bound is refused before it is
// looked at.
std::expected<JsonTextCheck, std::string> check_json_text(std::string_view text, const JsonTextBounds& bounds);

}  // namespace zamrel
