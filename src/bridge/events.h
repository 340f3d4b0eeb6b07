// Named events from the native core to the page ("download-progress", "upload-progress",
// "update-download-progress"). Senders ignore delivery failures.
#pragma once

#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zamrel {

// Payloads keep the key order they were built with (declared records stay in declared order).
using EventSink = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

// Sends the event to every window. Safe to call from any thread; without a sink it does nothing.
void emit_to_windows(std::string_view event, const nlohmann::ordered_json& payload);

// The window installs its sink at start-up; tests and the bench harness install their own.
void set_event_sink(EventSink sink);

}  // namespace zamrel
