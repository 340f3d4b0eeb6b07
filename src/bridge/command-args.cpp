/*
 * Turns one member of a command's JSON arguments into a typed C++ value or a finished error text.
 * ArgReader's two lookups find the key and pass its value to the `Kind` specialisation for the
 * requested type; if that refuses it, `error` wraps the reason with the key and command name. The
 * wording of a type mismatch comes from describe_mismatch, which names the value found through
 * unexpected_value. The depth check stands apart from this path and looks at a whole argument tree
 * before anything is read from it.
 */
#include "bridge/command-args.h"

#include <fmt/format.h>

namespace zamrel {
namespace {

std::string unexpected_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float: {
      std::string text = value.dump();
      // A float must not read as an integer in the message, so a text with neither point nor
      // exponent gains ".0": "5" would become "5.0", while "1e+20" stays as it is.
      if (text.find_first_of(".eE") == std::string::npos) text += ".0";
      return fmt::format("floating point `{}`", text);
    }
    case Json::value_t::string: return fmt::format("string {}", value.dump());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

// Left undefined on purpose: asking ArgReader for a type without a specialisation below stops at
// compile time.
template <class T>
struct Kind;
template <>
struct Kind<std::string> {
  static constexpr std::string_view kName = "a string";
  static std::expected<std::string, std::string> read(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    return std::unexpected(describe_mismatch(v, kName));
  }
};
template <>
struct Kind<std::uint64_t> {
  static constexpr std::string_view kName = "u64";
  static std::expected<std::uint64_t, std::string> read(const Json& v) {
    // The unsigned test comes first because is_number_integer is also true for unsigned values;
    // read as int64, 9223372036854775808 would turn negative and be refused. A signed value, such
    // as one built in C++ from an int, passes when it is zero or more. Floats are refused even
    // when whole, so 5.0 is a type mismatch.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) {
      auto i = v.get<std::int64_t>();
      if (i >= 0) return static_cast<std::uint64_t>(i);
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected u64", i));
    }
    return std::unexpected(describe_mismatch(v, kName));
  }
};
template <>
struct Kind<bool> {
  static constexpr std::string_view kName = "a boolean";
  static std::expected<bool, std::string> read(const Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    return std::unexpected(describe_mismatch(v, kName));
  }
};
template <>
struct Kind<Json> {
  // Accepts whatever is there, null included, so `required<Json>` fails only when the key is
  // absent.
  static std::expected<Json, std::string> read(const Json& v) { return v; }
};
template <>
struct Kind<std::vector<std::string>> {
  static constexpr std::string_view kName = "a sequence";
  static std::expected<std::vector<std::string>, std::string> read(const Json& v) {
    if (!v.is_array()) return std::unexpected(describe_mismatch(v, kName));
    std::vector<std::string> out;
    for (const auto& item : v) {
      // One wrong element refuses the whole list, and the text describes that element rather than
      // the list: ["a", 3] gives "invalid type: integer `3`, expected a string".
      if (!item.is_string()) return std::unexpected(describe_mismatch(item, "a string"));
      out.push_back(item.get<std::string>());
    }
    return out;
  }
};

template <>
struct Kind<std::vector<Json>> {
  static constexpr std::string_view kName = "a sequence";
  static std::expected<std::vector<Json>, std::string> read(const Json& v) {
    if (!v.is_array()) return std::unexpected(describe_mismatch(v, kName));
    return v.get<std::vector<Json>>();
  }
};

}  // namespace

bool nested_deeper_than(const Json& value, std::size_t limit) {
  // The pending list lives on the heap, so hostile depth costs memory and not call stack. The
  // outermost value is level 1: with a limit of 2, [[1]] passes, while [[[]]] reaches level 3 and
  // is too deep.
  std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 1}};
  while (!pending.empty()) {
    auto [item, level] = pending.back();
    pending.pop_back();
    // Scalars are dropped before the level is compared, so only arrays and objects count as
    // levels, empty ones too.
    if (!item->is_structured()) continue;
    if (level > limit) return true;
    for (const auto& child : *item) pending.emplace_back(&child, level + 1);
  }
  return false;
}

std::string describe_mismatch(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected_value(value), expected);
}

std::string ArgReader::error(std::string_view key, std::string_view reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

template <class T>
std::expected<T, std::string> ArgReader::required(std::string_view key) const {
  // Arguments that are not an object are treated as having no keys, and so give the missing-key
  // error. A null value does count as present here and goes on to `Kind`, which refuses it for
  // every type but Json.
  auto it = args_.is_object() ? args_.find(key) : args_.end();
  if (!args_.is_object() || it == args_.end())
    return std::unexpected(error(key, fmt::format("command {} missing required key {}", command_, key)));
  auto value = Kind<T>::read(*it);
  if (!value) return std::unexpected(error(key, value.error()));
  return *value;
}

template <class T>
std::expected<std::optional<T>, std::string> ArgReader::optional(std::string_view key) const {
  if (!args_.is_object()) return std::optional<T>{};
  auto it = args_.find(key);
  // Null is caught before `Kind` sees it, so even `optional<Json>` reports a null as absent.
  if (it == args_.end() || it->is_null()) return std::optional<T>{};
  auto value = Kind<T>::read(*it);
  if (!value) return std::unexpected(error(key, value.error()));
  return std::optional<T>(std::move(*value));
}

// The member templates and `Kind` are defined only in this source file, so other files can link
// just the instantiations listed here. A new argument type needs a `Kind` specialisation and its
// own lines below.
template std::expected<std::string, std::string> ArgReader::required<std::string>(std::string_view) const;
template std::expected<std::uint64_t, std::string> ArgReader::required<std::uint64_t>(std::string_view) const;
template std::expected<bool, std::string> ArgReader::required<bool>(std::string_view) const;
template std::expected<Json, std::string> ArgReader::required<Json>(std::string_view) const;
template std::expected<std::vector<std::string>, std::string> ArgReader::required<std::vector<std::string>>(
    std::string_view) const;
template std::expected<std::vector<Json>, std::string> ArgReader::required<std::vector<Json>>(std::string_view) const;
template std::expected<std::optional<std::string>, std::string> ArgReader::optional<std::string>(
    std::string_view) const;
template std::expected<std::optional<std::uint64_t>, std::string> ArgReader::optional<std::uint64_t>(
    std::string_view) const;
template std::expected<std::optional<bool>, std::string> ArgReader::optional<bool>(std::string_view) const;
template std::expected<std::optional<Json>, std::string> ArgReader::optional<Json>(std::string_view) const;
template std::expected<std::optional<std::vector<std::string>>, std::string>
    ArgReader::optional<std::vector<std::string>>(std::string_view) const;

}  // namespace zamrel
