// System notifications through the freedesktop Notifications service on the session bus.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zamrel {

struct Notification {
  std::string title;
  std::string body;
};

// Shows the notification; answers the id the service gave it. Fails with a text when there is no
// session bus or no notification service answers within `timeout`.
std::expected<std::uint32_t, std::string> show_notification(
    const Notification& notification, std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace zamrel
