// What a command body sees: its name, its JSON arguments, the shared state and its task's stop
// token. Every body returns its JSON result or one human-readable error text.
#pragma once

#include <cstdint>
#include <expected>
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

struct CommandContext {
  std::string_view command;
  const Json& args;
  AppState& state;
  std::stop_token stop;
  // The call's place among all calls, numbered as they came in (a page's calls as the window
  // received them): a higher number is a later call.
  std::uint64_t order = 0;
};

using CommandBody = CommandResult (*)(CommandContext&);

}  // namespace zamrel
