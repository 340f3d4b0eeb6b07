// ASCII text helpers: byte-wise and locale-free, so a text reads the same under any process locale.
#include "runtime/ascii.h"

namespace zamrel {

// Compares, trims and splits text by plain byte tests, with case folding going through the
// single-character ascii_lower. The trimming and splitting functions return views into the
// caller's text, which must therefore outlive the results.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

// A text made up wholly of characters from set gives a default view, whose data() is null instead
// of pointing into text.
std::string_view trim_start(std::string_view text, std::string_view set) {
  const auto first = text.find_first_not_of(set);
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

std::string_view trim_end(std::string_view text, std::string_view set) {
  const auto last = text.find_last_not_of(set);
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

std::string_view trim(std::string_view text, std::string_view set) { return trim_end(trim_start(text, set), set); }

// With a space as separator, " a  b" gives "a" and "b": at starts at 1, end is 2, and the next at
// skips to 4.
std::vector<std::string_view> split_words(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> words;
  std::size_t at = text.find_first_not_of(separators);
  while (at != std::string_view::npos) {
    const std::size_t end = text.find_first_of(separators, at);
    words.push_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) break;
    at = text.find_first_not_of(separators, end);
  }
  return words;
}

}  // namespace zamrel
