// Reading a command's named arguments from its JSON object, with the shell's exact texts:
//   invalid args `key` for command `cmd`: command cmd missing required key key
//   invalid args `key` for command `cmd`: invalid type: string "x", expected u64
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/command.h"

namespace zamrel {

class ArgReader {
 public:
  ArgReader(std::string_view command, const Json& args) : command_(command), args_(args) {}
  explicit ArgReader(const CommandContext& ctx) : ArgReader(ctx.command, ctx.args) {}

  // T is one of std::string, std::uint64_t, bool, Json (any value), std::vector<std::string>,
  // std::vector<Json> (a list of any values).
  template <class T>
  std::expected<T, std::string> required(std::string_view key) const;
  // Missing or null is absent; any other value of the wrong kind fails.
  template <class T>
  std::expected<std::optional<T>, std::string> optional(std::string_view key) const;

 private:
  std::string error(std::string_view key, std::string_view reason) const;
  std::string_view command_;
  const Json& args_;
};

// Arguments nested deeper than this are refused before any body runs: far beyond what the front
// end sends, and well within what the JSON library's recursive copy and write take on a task's stack.
inline constexpr std::size_t kMostArgumentDepth = 128;
// True when arrays and objects inside `value` nest deeper than `limit` levels (walked without recursion).
bool nested_deeper_than(const Json& value, std::size_t limit);

// The JSON reader's description of a value that does not fit the expected kind,
// e.g. `invalid type: string "abc", expected u64` or `invalid value: integer `-1`, expected u64`.
std::string describe_mismatch(const Json& value, std::string_view expected);

}  // namespace zamrel
