// Reason phrases and body decoding for error texts. The cut falls on a character boundary, so the
// text stays valid UTF-8 for the page whatever the server sent.
#include "uploads/response-text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "runtime/ascii.h"
#include "runtime/utf8.h"

namespace zamrel {
namespace {

// Searched from the front by upload_status_text, so the order is for readers only. A code missing
// here still gets a text, without a reason phrase.
constexpr std::pair<long, std::string_view> kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// windows-1252 at 0x80..0x9F (0 where the code page leaves a byte undefined: it maps to itself).
constexpr std::array<std::uint16_t, 32> kCp1252High = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                                       0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Finds the charset label in lower case. `text/html; Charset="ISO-8859-1"; a=b` is lowered, cut to
// what follows `charset=`, ended at the semicolon and stripped of its quotes, giving `iso-8859-1`.
// No charset parameter gives nullopt.
std::optional<std::string> declared_charset(const std::optional<std::string>& content_type) {
  if (!content_type) return std::nullopt;
  std::string type = ascii_lower(*content_type);
  auto at = type.find("charset=");
  if (at == std::string::npos) return std::nullopt;
  // 8 is the length of "charset=".
  std::string value = type.substr(at + 8);
  // With no separator left, find_first_of returns npos and substr keeps the whole rest.
  value = value.substr(0, value.find_first_of("; \t"));
  // The size check keeps a lone quote from passing as both the opening and the closing one.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return value;
}

// Matches exactly, so the label must already be in lower case, as declared_charset returns it.
bool is_single_byte_western(std::string_view charset) {
  // The labels that web decoders read as windows-1252.
  static constexpr std::string_view kLabels[] = {"iso-8859-1",   "latin1", "l1",        "us-ascii", "ascii",
                                                 "windows-1252", "cp1252", "iso8859-1", "x-cp1252"};
  return std::find(std::begin(kLabels), std::end(kLabels), charset) != std::end(kLabels);
}

// Writes one to three bytes, enough for codes up to 0xFFFF; the largest that decode_cp1252 passes
// is 0x2122. 0xE9 becomes C3 A9, and 0x20AC becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

std::string decode_cp1252(std::string_view body) {
  std::string out;
  // A lower bound only: each byte from 0x80 up grows to two or three bytes.
  out.reserve(body.size());
  for (unsigned char c : body) {
    std::uint32_t code = c;
    // Only 0x80 to 0x9F differ from Latin-1, where a byte is its own code point. 0x80 becomes
    // 0x20AC; 0x81 has a 0 in the table and stays 0x81; 0xE9 never reaches the table.
    if (c >= 0x80 && c <= 0x9F && kCp1252High[c - 0x80] != 0) code = kCp1252High[c - 0x80];
    append_utf8(out, code);
  }
  return out;
}

}  // namespace

// 404 gives "404 Not Found"; 599, which is not in the table, gives "599 <unknown status code>".
std::string upload_status_text(long status) {
  for (const auto& [code, reason] : kReasons)
    if (code == status) return fmt::format("{} {}", status, reason);
  return fmt::format("{} <unknown status code>", status);
}

// The limit counts bytes of the decoded UTF-8, not of the body, so decoding comes first: a
// windows-1252 body can grow past max_bytes even when it was shorter.
std::string body_text_prefix(std::string_view body, const std::optional<std::string>& content_type,
                             std::size_t max_bytes) {
  auto charset = declared_charset(content_type);
  // A missing, empty or unlisted charset is read as UTF-8, so a body in some other encoding is
  // still turned into text, though perhaps not a readable one.
  std::string text = charset && is_single_byte_western(*charset) ? decode_cp1252(body) : utf8_lossy(body);
  if (text.size() <= max_bytes) return text;
  // text[cut] is the first byte dropped, and it exists because the text is longer than the limit.
  // With "abc" followed by E2 82 AC and a limit of 4, it is 82, a continuation byte; cut moves to
  // 3, where E2 starts the character, and "abc" remains.
  std::size_t cut = max_bytes;
  // Back up over continuation bytes so that no character is split.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text;
}

}  // namespace zamrel
