// ASCII text helpers for protocol and tool texts: case-insensitive comparison, lower-casing,
// trimming and splitting. Bytes at or above 0x80 are never changed or treated as space, whatever
// the process locale; the character set of each trim or split is named at the call.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zamrel {

// HTTP's optional white space, the rule for header values: space and tab only.
inline constexpr std::string_view kHttpWhitespace = " \t";
// Space and tab plus the CR LF that ends a text line.
inline constexpr std::string_view kLineWhitespace = " \t\r\n";
// C's isspace in the "C" locale: space, tab, LF, VT, FF, CR.
inline constexpr std::string_view kAsciiWhitespace = " \t\n\v\f\r";

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view text);

// Equal when they differ only in the case of ASCII letters.
bool iequals(std::string_view a, std::string_view b);
// `text` begins with `prefix`, ignoring the case of ASCII letters.
bool istarts_with(std::string_view text, std::string_view prefix);

// `text` without the characters of `set` at its start, its end, or both.
std::string_view trim_start(std::string_view text, std::string_view set);
std::string_view trim_end(std::string_view text, std::string_view set);
std::string_view trim(std::string_view text, std::string_view set);

// The non-empty runs of `text` between characters of `separators`, in order.
std::vector<std::string_view> split_words(std::string_view text, std::string_view separators);

}  // namespace zamrel
