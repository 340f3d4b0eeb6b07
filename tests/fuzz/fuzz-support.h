// Shared pieces of the fuzzers: the case count and seed (from the environment, else the CI
// defaults), generators of hostile JSON values and texts, byte mutation, and a count of this
// process's open descriptors.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zamrel::fuzz {

using Json = nlohmann::json;

// ZAMREL_FUZZ_CASES and ZAMREL_FUZZ_SEED override the defaults for a run by hand.
inline std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  return std::strtoull(text, nullptr, 10);
}
inline std::uint64_t case_count(std::uint64_t ci_default) { return env_number("ZAMREL_FUZZ_CASES", ci_default); }
inline std::uint64_t seed(std::uint64_t ci_default) { return env_number("ZAMREL_FUZZ_SEED", ci_default); }

inline std::size_t open_descriptors() {
  std::size_t count = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != decltype(it)();
       it.increment(ec))
    ++count;
  return count;
}

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : random_(seed) {}

  std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : random_() % n; }
  bool chance(unsigned percent) { return below(100) < percent; }
  std::mt19937_64& engine() { return random_; }

  // Texts that break assumptions: empty, long, control characters, invalid UTF-8, NUL, path and
  // header syntax, and plain words.
  std::string text() {
    switch (below(10)) {
      case 0: return "";
      case 1: return std::string(1 + below(70000), "a/.%\\"[below(5)]);
      case 2: return random_bytes(1 + below(64));
      case 3: return std::string("\xff\xfe\xc0\xaf\xed\xa0\x80", 1 + below(7));
      case 4: return std::string("a\0b", 3);
      case 5: return "..";
      case 6: return "x\r\nInjected: 1";
      case 7: return std::string(1 + below(300), '\xe9');
      case 8: return "\xe2\x80\xae\xf0\x9f\x98\x80" + std::to_string(random_());
      default: return word();
    }
  }

  std::string word() {
    static constexpr std::string_view kWords[] = {"a",  "video-1",       "abc_DEF",     "null", "true",
                                                  "-1", "1e309",         "%00",         "{}",   "[]",
                                                  "/",  "id with space", "\u00e9\u00e8"};
    return std::string(kWords[below(std::size(kWords))]);
  }

  std::string random_bytes(std::size_t size) {
    std::string out(size, '\0');
    for (auto& c : out) c = static_cast<char>(below(256));
    return out;
  }

  // Numbers at and past every boundary a reader might have.
  Json number() {
    switch (below(12)) {
      case 0: return 0;
      case 1: return -1;
      case 2: return std::numeric_limits<std::int64_t>::min();
      case 3: return std::numeric_limits<std::uint64_t>::max();
      case 4: return std::numeric_limits<std::int64_t>::max();
      case 5: return 1.5;
      case 6: return -0.0;
      case 7: return 1e300;
      case 8: return std::uint64_t{1} << (32 + below(32));
      case 9: return std::numeric_limits<double>::quiet_NaN();
      case 10: return 512ull * 1024 * 1024 + below(3) - 1;
      default: return below(100000);
    }
  }

  // Any JSON value, nested up to `depth` levels.
  Json value(int depth = 3) {
    switch (below(depth > 0 ? 9 : 6)) {
      case 0: return nullptr;
      case 1: return chance(50);
      case 2:
      case 3: return number();
      case 4:
      case 5: return text();
      case 6: return nested(1 + below(depth > 2 ? 20000 : 50));
      case 7: {
        Json array = Json::array();
        for (std::uint64_t i = below(6); i > 0; --i) array.push_back(value(depth - 1));
        return array;
      }
      default: {
        Json object = Json::object();
        for (std::uint64_t i = below(6); i > 0; --i) object[word()] = value(depth - 1);
        return object;
      }
    }
  }

  // Arrays and objects inside each other `levels` deep.
  Json nested(std::uint64_t levels) {
    Json inner = text();
    for (std::uint64_t i = 0; i < levels; ++i) {
      Json outer = chance(50) ? Json::array({std::move(inner)}) : Json::object({{"k", std::move(inner)}});
      inner = std::move(outer);
    }
    return inner;
  }

  // A copy of `bytes` with a few flips, cuts, repeats and insertions.
  std::string mutate(std::string bytes) {
    for (std::uint64_t round = 1 + below(4); round > 0; --round) {
      const std::size_t at = bytes.empty() ? 0 : below(bytes.size());
      switch (below(6)) {
        case 0:
          if (!bytes.empty()) bytes[at] = static_cast<char>(bytes[at] ^ (1u << below(8)));
          break;
        case 1: bytes.erase(at, below(32)); break;
        case 2: bytes.insert(at, random_bytes(1 + below(16))); break;
        case 3: bytes.insert(at, bytes.substr(at, below(64)) + bytes.substr(at, below(64))); break;
        case 4: bytes.resize(at); break;
        default: bytes.insert(at, std::string(1 + below(4), "\r\n\0 :/?"[below(7)])); break;
      }
    }
    return bytes;
  }

 private:
  std::mt19937_64 random_;
};

}  // namespace zamrel::fuzz
