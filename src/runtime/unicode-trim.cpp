// Trimming Unicode white space from both ends of a UTF-8 text.
#include "runtime/unicode-trim.h"

#include <cstddef>

namespace zamrel {
namespace {

// The Unicode White_Space code points.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the code point that starts at `at`; returns its length, 0 for a byte that starts none.
std::size_t decode_at(std::string_view text, std::size_t at, char32_t& out) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b0 = byte(at);
  std::size_t length = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || at + length > text.size()) return 0;
  char32_t c = length == 1 ? b0 : length == 2 ? (b0 & 0x1F) : length == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(at + i) & 0x3F);
  }
  out = c;
  return length;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  // Leading.
  while (!text.empty()) {
    char32_t c = 0;
    std::size_t n = decode_at(text, 0, c);
    if (n == 0 || !is_unicode_space(c)) break;
    text.remove_prefix(n);
  }
  // Trailing: step back to the start of the last code point.
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && text.size() - start < 4) --start;
    char32_t c = 0;
    std::size_t n = decode_at(text, start, c);
    if (n == 0 || start + n != text.size() || !is_unicode_space(c)) break;
    text.remove_suffix(n);
  }
  return text;
}

}  // namespace zamrel
