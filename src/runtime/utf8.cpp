#include "runtime/utf8.h"

#include <cstdint>

namespace zamrel {
namespace {

// The bytes at bytes[at] read as one unit: a whole valid character, or the maximal subpart of
// an ill-formed one (the longest start of some valid sequence, else the single byte). Each such
// subpart becomes one U+FFFD, which is what Unicode recommends and what web and Rust decoders do.
struct Unit {
  std::size_t length;
  bool valid;
};

Unit unit_at(std::string_view bytes, std::size_t at) {
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
  const std::uint8_t b0 = byte(at);
  if (b0 < 0x80) return {1, true};
  std::size_t length = 0;
  std::uint8_t low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;   // no overlong forms
    if (b0 == 0xED) high = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;   // no overlong forms
    if (b0 == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {1, false};  // a continuation byte, C0, C1 or F5..FF: never the start of a character
  }
  std::size_t good = 1;
  while (good < length && at + good < bytes.size()) {
    const std::uint8_t next = byte(at + good);
    const bool fits = good == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
    if (!fits) break;
    ++good;
  }
  return {good, good == length};
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Unit unit = unit_at(bytes, i);
    if (unit.valid) out.append(bytes.substr(i, unit.length));
    else out += "\xEF\xBF\xBD";
    i += unit.length;
  }
  return out;
}

std::size_t utf8_character_length(std::string_view bytes, std::size_t at) {
  const Unit unit = unit_at(bytes, at);
  return unit.valid ? unit.length : 0;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Unit unit = unit_at(bytes, i);
    if (!unit.valid) return false;
    i += unit.length;
  }
  return true;
}

}  // namespace zamrel
