// One pass over a JSON text with an explicit stack of the open arrays and objects: no value is
// built and nothing recurses, so a text nested a hundred thousand levels deep costs a bounded stack
// and is refused at the first level over the bound. The plain runs of a string (nearly all of a
// transfer state's bytes) are looked at eight bytes at a time.
#include "runtime/json-text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "runtime/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <nlohmann/json.hpp>

namespace zamrel {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of four hex digits at text[at], or nothing; `lower` is cleared when one is an upper-case
// letter.
std::optional<unsigned> hex4(std::string_view text, std::size_t at, bool& lower) {
  if (at + 4 > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
      lower = false;
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
  }
  return value;
}

// A key as the value holds it, from its text between the quotation marks when that text has only
// the escapes the library writes (all a text still in the library's form can have).
std::string unescaped_key(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\' || i + 1 >= raw.size()) {
      out += raw[i];
      continue;
    }
    const char e = raw[++i];
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        bool lower = true;
        out += static_cast<char>(hex4(raw, i + 1, lower).value_or(0));
        i += 4;
        break;
      }
      default: out += e; break;  // \" and \\ (and \/, never in the library's form)
    }
  }
  return out;
}

// True when the number with these integer digits, fraction digits and exponent (sign and digits) is
// at least one in magnitude: such a number out of a double's range is too large for it, any other
// too small.
bool at_least_one(std::string_view int_digits, std::string_view frac_digits, std::string_view exponent) {
  // The decimal exponent of the first non-zero digit, counted so that 0.d has exponent 0.
  std::int64_t place;
  if (auto first = int_digits.find_first_not_of('0'); first != std::string_view::npos) {
    place = static_cast<std::int64_t>(int_digits.size() - first);
  } else {
    auto in_fraction = frac_digits.find_first_not_of('0');
    if (in_fraction == std::string_view::npos) return false;  // zero
    place = -static_cast<std::int64_t>(in_fraction);
  }
  bool negative = false;
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
    negative = exponent[0] == '-';
    exponent.remove_prefix(1);
  }
  constexpr std::int64_t kSaturated = std::int64_t{1} << 40;  // far past any double's exponent
  std::int64_t value = 0;
  for (char c : exponent) value = std::min(kSaturated, value * 10 + (c - '0'));
  return place + (negative ? -value : value) > 0;
}

// An open array or object; for an object, the last key as written between its quotation marks.
struct Level {
  bool object = false;
  bool has_key = false;
  bool last_key_escaped = false;
  std::string_view last_key;
};

class Checker {
 public:
  Checker(std::string_view text, const JsonTextBounds& bounds) : text_(text), bounds_(bounds) {}

  std::expected<JsonTextCheck, std::string> run() {
    if (text_.starts_with("\xEF\xBB\xBF")) {
      at_ = 3;
      canonical_ = false;
    }
    const std::size_t value_offset = at_;
    if (!grammar()) {
      const auto line_start = failed_at_ == 0 ? std::string_view::npos : text_.rfind('\n', failed_at_ - 1);
      const std::size_t line =
          1 + static_cast<std::size_t>(std::count(text_.begin(), text_.begin() + failed_at_, '\n'));
      const std::size_t column = failed_at_ - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
      return std::unexpected(fmt::format("{} at line {} column {}", failure_, line, column));
    }
    return JsonTextCheck{.canonical = canonical_, .value_offset = value_offset};
  }

 private:
  enum class Next { Value, Key, AfterValue };

  bool fail(std::size_t at, std::string what) {
    failed_at_ = std::min(at, text_.size());
    failure_ = std::move(what);
    return false;
  }

  // What stands at `at`, for an error text: the kind of token, never the text's own content beyond
  // a structural character.
  std::string found(std::size_t at) const {
    if (at >= text_.size()) return "end of input";
    const char c = text_[at];
    if (std::strchr("{}[],:\"", c) != nullptr) return fmt::format("'{}'", c);
    if (c == '-' || is_digit(c)) return "number literal";
    return "literal";
  }

  std::size_t skip_space() {
    const std::size_t start = at_;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
      ++at_;
    }
    return at_ - start;
  }

  // The library's form puts a newline and two spaces per open level between `start` and here.
  void expect_layout(std::size_t start, std::size_t levels) {
    if (!canonical_) return;
    const std::size_t width = 2 * levels;
    canonical_ = at_ - start == width + 1 && text_[start] == '\n' &&
                 text_.substr(start + 1, width).find_first_not_of(' ') == std::string_view::npos;
  }

  // Skips the white space at at_ and checks it is the library's layout for `levels` open levels: a
  // newline and the indent, taken in one step when it is there (as between nearly all members).
  void skip_layout(std::size_t levels) {
    const std::size_t width = 2 * levels;
    const std::size_t start = at_;
    if (canonical_ && start + width + 1 < text_.size() && text_[start] == '\n' && spaces_at(start + 1, width)) {
      const char next = text_[start + width + 1];
      if (next != ' ' && next != '\n' && next != '\t' && next != '\r') {
        at_ = start + width + 1;
        return;
      }
    }
    skip_space();
    expect_layout(start, levels);
  }

  // Whether the `count` bytes from `at` (all within the text) are spaces.
  bool spaces_at(std::size_t at, std::size_t count) const {
    const char* bytes = text_.data() + at;
    for (std::size_t n = 0; n < count; ++n)
      if (bytes[n] != ' ') return false;
    return true;
  }

  bool grammar() {
    if (skip_space() != 0) canonical_ = false;
    Next next = Next::Value;
    while (true) {
      switch (next) {
        case Next::Value:
          if (!value(next)) return false;
          break;
        case Next::Key:
          if (!key()) return false;
          next = Next::Value;
          break;
        case Next::AfterValue: {
          const std::size_t space_start = at_;
          const std::size_t spaces = skip_space();
          if (levels_.empty()) {
            if (spaces != 0) canonical_ = false;
            if (at_ != text_.size())
              return fail(at_, fmt::format("syntax error while parsing value - unexpected {}; expected end of input",
                                           found(at_)));
            return true;
          }
          const bool object = levels_.back().object;
          if (at_ < text_.size() && text_[at_] == ',') {
            if (spaces != 0) canonical_ = false;
            ++at_;
            skip_layout(levels_.size());
            next = object ? Next::Key : Next::Value;
            break;
          }
          if (at_ < text_.size() && text_[at_] == (object ? '}' : ']')) {
            expect_layout(space_start, levels_.size() - 1);
            ++at_;
            levels_.pop_back();
            break;
          }
          return fail(at_, fmt::format("syntax error while parsing {} - unexpected {}; expected ',' or '{}'",
                                       object ? "object" : "array", found(at_), object ? '}' : ']'));
        }
      }
    }
  }

  // A value at at_; `next` becomes what follows it (a key or a value inside a container just opened).
  bool value(Next& next) {
    if (at_ >= text_.size())
      return fail(at_, "syntax error while parsing value - unexpected end of input; expected value");
    const char c = text_[at_];
    next = Next::AfterValue;
    if (c == '{' || c == '[') return open(c == '{', next);
    if (c == '"') return string();
    if (c == '-' || is_digit(c)) return number();
    for (std::string_view literal : {"true", "false", "null"})
      if (text_.substr(at_, literal.size()) == literal) {
        at_ += literal.size();
        return true;
      }
    if (c == '}' || c == ']' || c == ',' || c == ':')
      return fail(at_, fmt::format("syntax error while parsing value - unexpected {}; expected value", found(at_)));
    return fail(at_, "syntax error while parsing value - invalid literal");
  }

  bool open(bool object, Next& next) {
    if (levels_.size() >= bounds_.most_depth)
      return fail(at_, fmt::format("nesting deeper than {} levels", bounds_.most_depth));
    levels_.push_back(Level{.object = object});
    const std::size_t space_start = ++at_;
    const std::size_t spaces = skip_space();
    if (at_ < text_.size() && text_[at_] == (object ? '}' : ']')) {
      if (spaces != 0) canonical_ = false;  // "{}" and "[]" in the library's form
      ++at_;
      levels_.pop_back();
      next = Next::AfterValue;
      return true;
    }
    expect_layout(space_start, levels_.size());
    next = object ? Next::Key : Next::Value;
    return true;
  }

  bool key() {
    if (at_ >= text_.size() || text_[at_] != '"')
      return fail(at_, fmt::format("syntax error while parsing object key - unexpected {}; expected string literal",
                                   found(at_)));
    const std::size_t start = at_ + 1;
    if (!string()) return false;
    const std::string_view name = text_.substr(start, at_ - 1 - start);
    Level& level = levels_.back();
    if (canonical_ && level.has_key) {
      // The library keeps keys in byte order, each once.
      canonical_ = string_escaped_ || level.last_key_escaped ? unescaped_key(name) > unescaped_key(level.last_key)
                                                             : name > level.last_key;
    }
    level.has_key = true;
    level.last_key = name;
    level.last_key_escaped = string_escaped_;

    if (skip_space() != 0) canonical_ = false;
    if (at_ >= text_.size() || text_[at_] != ':')
      return fail(at_,
                  fmt::format("syntax error while parsing object separator - unexpected {}; expected ':'", found(at_)));
    const std::size_t space_start = ++at_;
    if (skip_space() != 1 || text_[space_start] != ' ') canonical_ = false;
    return true;
  }

  // The first byte at or after `from` (and before `stop`) that is not printable ASCII other than a
  // quotation mark or a backslash; `stop` when there is none.
  std::size_t skip_plain(std::size_t from, std::size_t stop) const {
    std::size_t at = from;
#if defined(__SSE2__)
    // Sixteen bytes at a time as signed bytes: those from 0x80 on are negative, so one comparison
    // finds them and the control characters; the mask tells where the first of them stands.
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    for (; at + 16 <= stop; at += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text_.data() + at));
      const __m128i special = _mm_or_si128(
          _mm_cmplt_epi8(bytes, space), _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
      if (const int mask = _mm_movemask_epi8(special); mask != 0)
        return at + static_cast<std::size_t>(__builtin_ctz(mask));
    }
#else
    using Bytes = signed char __attribute__((vector_size(16)));
    for (; at + 16 <= stop; at += 16) {
      Bytes bytes;
      std::memcpy(&bytes, text_.data() + at, 16);
      const auto special = (bytes < 0x20) | (bytes == '"') | (bytes == '\\');
      std::uint64_t halves[2];
      std::memcpy(halves, &special, 16);
      if ((halves[0] | halves[1]) != 0) break;
    }
#endif
    for (; at < stop; ++at) {
      const auto c = static_cast<unsigned char>(text_[at]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) return at;
    }
    return at;
  }

  // A string at at_ (its opening quotation mark) up to the byte after its closing one.
  bool string() {
    const std::size_t open = at_;
    const std::size_t size = text_.size();
    // One byte past the bound is as far as the text needs to be looked at to refuse it.
    const std::size_t stop =
        bounds_.most_string_bytes >= size ? size : std::min(size, open + 2 + bounds_.most_string_bytes);
    string_escaped_ = false;
    std::size_t at = open + 1;
    while (true) {
      at = skip_plain(at, stop);
      if (at >= stop) {
        if (stop == size) return fail(size, "syntax error while parsing value - invalid string: missing closing quote");
        return fail(open, fmt::format("string longer than {} bytes", bounds_.most_string_bytes));
      }
      const auto c = static_cast<unsigned char>(text_[at]);
      if (c == '"') break;
      if (c == '\\') {
        if (!escape(at)) return false;
        continue;
      }
      if (c < 0x20)
        return fail(at, fmt::format("syntax error while parsing value - invalid string: control character U+{:04X} "
                                    "must be escaped",
                                    c));
      const std::size_t length = utf8_character_length(text_, at);
      if (length == 0) return fail(at, "syntax error while parsing value - invalid string: ill-formed UTF-8 byte");
      at += length;
    }
    if (at - open - 1 > bounds_.most_string_bytes)
      return fail(open, fmt::format("string longer than {} bytes", bounds_.most_string_bytes));
    at_ = at + 1;
    return true;
  }

  // An escape at `at` (its backslash); `at` moves past it.
  bool escape(std::size_t& at) {
    string_escaped_ = true;
    if (at + 1 >= text_.size())
      return fail(text_.size(), "syntax error while parsing value - invalid string: missing closing quote");
    switch (text_[at + 1]) {
      case '"':
      case '\\':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't': at += 2; return true;
      case '/':
        canonical_ = false;  // the library writes a solidus as it is
        at += 2;
        return true;
      case 'u': break;
      default:
        return fail(at, "syntax error while parsing value - invalid string: forbidden character after backslash");
    }
    bool lower = true;
    const auto code = hex4(text_, at + 2, lower);
    if (!code)
      return fail(at, "syntax error while parsing value - invalid string: '\\u' must be followed by 4 hex digits");
    if (*code >= 0xDC00 && *code <= 0xDFFF)
      return fail(at,
                  "syntax error while parsing value - invalid string: surrogate U+DC00..U+DFFF must follow "
                  "U+D800..U+DBFF");
    if (*code >= 0xD800 && *code <= 0xDBFF) {
      std::optional<unsigned> low;
      if (text_.substr(at + 6, 2) == "\\u") low = hex4(text_, at + 8, lower);
      if (!low || *low < 0xDC00 || *low > 0xDFFF)
        return fail(at,
                    "syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF must be followed "
                    "by U+DC00..U+DFFF");
      canonical_ = false;  // the library writes the character as UTF-8
      at += 12;
      return true;
    }
    // The library writes \u00xx (lower-case) only for the control characters without a short escape.
    const bool short_escape = *code == '\b' || *code == '\t' || *code == '\n' || *code == '\f' || *code == '\r';
    if (*code >= 0x20 || short_escape || !lower) canonical_ = false;
    at += 6;
    return true;
  }

  // A number at at_: its syntax, then its value. An integer is kept as a 64-bit integer when it fits
  // (and printed back as written, but for "-0"); any other number reads as a double, which must be
  // finite, and is in the library's form when the library prints that double as written.
  bool number() {
    const std::size_t start = at_;
    const std::size_t size = text_.size();
    std::size_t at = start;
    const bool negative = text_[at] == '-';
    if (negative) ++at;
    auto digits = [&] {
      const std::size_t from = at;
      while (at < size && is_digit(text_[at])) ++at;
      return text_.substr(from, at - from);
    };
    if (at >= size || !is_digit(text_[at]))
      return fail(at, "syntax error while parsing value - invalid number; expected digit after '-'");
    const std::string_view int_digits = text_[at] == '0' ? text_.substr(at++, 1) : digits();
    std::string_view frac_digits, exponent;
    bool integer = true;
    if (at < size && text_[at] == '.') {
      ++at;
      frac_digits = digits();
      if (frac_digits.empty())
        return fail(at, "syntax error while parsing value - invalid number; expected digit after '.'");
      integer = false;
    }
    if (at < size && (text_[at] == 'e' || text_[at] == 'E')) {
      const std::size_t exponent_start = ++at;
      if (at < size && (text_[at] == '+' || text_[at] == '-')) ++at;
      if (digits().empty())
        return fail(at,
                    "syntax error while parsing value - invalid number; expected '+', '-', or digit after exponent");
      exponent = text_.substr(exponent_start, at - exponent_start);
      integer = false;
    }
    at_ = at;
    const std::string_view token = text_.substr(start, at - start);
    const char* first = token.data();
    const char* last = token.data() + token.size();
    if (integer) {
      if (negative) {
        std::int64_t read = 0;
        auto [end, error] = std::from_chars(first, last, read);
        if (error == std::errc() && end == last) {
          if (read == 0) canonical_ = false;  // "-0" reads as 0
          return true;
        }
      } else {
        std::uint64_t read = 0;
        auto [end, error] = std::from_chars(first, last, read);
        if (error == std::errc() && end == last) return true;
      }
      canonical_ = false;  // too long for an integer: read as a double, printed in the double's form
    }
    double read = 0;
    auto [end, error] = std::from_chars(first, last, read);
    if (error == std::errc::result_out_of_range) {
      if (at_least_one(int_digits, frac_digits, exponent)) return fail(start, "number out of the range of a double");
      canonical_ = false;  // too small: reads as zero or nearly
      return true;
    }
    if (error != std::errc() || end != last) return fail(start, "syntax error while parsing value - invalid number");
    if (canonical_ && !integer) {
      // The library's own shortest form of a double, as its writer prints it.
      std::array<char, 64> printed{};
      const char* printed_end = nlohmann::detail::to_chars(printed.data(), printed.data() + printed.size(), read);
      canonical_ = std::string_view(printed.data(), static_cast<std::size_t>(printed_end - printed.data())) == token;
    }
    return true;
  }

  std::string_view text_;
  const JsonTextBounds& bounds_;
  std::size_t at_ = 0;
  bool canonical_ = true;
  bool string_escaped_ = false;  // the last string had a backslash
  std::vector<Level> levels_;
  std::size_t failed_at_ = 0;
  std::string failure_;
};

}  // namespace

std::expected<JsonTextCheck, std::string> check_json_text(std::string_view text, const JsonTextBounds& bounds) {
  if (text.size() > bounds.most_bytes)
    return std::unexpected(
        fmt::format("text of {} bytes is longer than the limit of {} bytes", text.size(), bounds.most_bytes));
  return Checker(text, bounds).run();
}

}  // namespace zamrel
