// Text forms shared by the helper: quoted paths, exit statuses, random hex and the token comparison.
#include "helper/helper-text.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <vector>

#include <fmt/format.h>

namespace zamrel {

std::string quoted_path(const std::filesystem::path& path) {
  std::string out = "\"";
  for (char c : path.string()) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string exit_status_text(const ChildResult& result) {
  if (result.signal != 0 || result.exit_code < 0) return "None";
  return fmt::format("Some({})", result.exit_code);
}

std::expected<std::string, std::string> random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1)
    return std::unexpected(fmt::format("secure random source failed (error {})", ERR_get_error()));
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char b : raw) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

bool same_secret(std::string_view presented, std::string_view secret) {
  // The token's length is public (always 64 digits); only its content must not leak through timing.
  if (presented.size() != secret.size()) return false;
  return CRYPTO_memcmp(presented.data(), secret.data(), secret.size()) == 0;
}

std::string as_positional(const std::string& path) { return path.starts_with('-') ? "./" + path : path; }

}  // namespace zamrel
