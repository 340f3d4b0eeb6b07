// What a command body sees: its name, its JSON arguments, the shared state and its task's stop
// token. Every body returns its JSON result or one human-readable error text.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "state/app-state.h"

namespace zamrel {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
// Results keep the key order they were built with: declared records (UpdateInfo) stay in their
// declared order, generic objects (built as Json) arrive with their keys sorted.
using CommandResult = std::expected<OrderedJson, std::string>;

// A result that is already JSON text, such as a stored value handed back as it lies on disk: it is
// carried as its bytes and written into the answer unchanged, never read into a document. The text
// must be one JSON value.
OrderedJson json_text_result(std::string_view text);
// The text of such a result; nothing for any other value.
std::optional<std::string_view> json_text_of(const OrderedJson& result);

struct CommandContext {
  std::string_view command;
  const Json& args;
  AppState& state;
  std::stop_token stop;
  // The call's place among all calls, numbered as they came in (a page's calls as the window
  // received them): a higher number is a later call.
  std::uint64_t order = 0;
  // Text that came after the call's arguments, as it was sent (for the commands that take one), and
  // what keeps it alive (a body may hold on to it beyond the call).
  std::string_view tail = {};
  std::shared_ptr<const void> tail_owner = {};
};

using CommandBody = CommandResult (*)(CommandContext&);

}  // namespace zamrel
