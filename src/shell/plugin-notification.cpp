// The notification plugin on the freedesktop service. The desktop asks no permission of its own,
// so permission is always granted.
//   is_permission_granted {} -> true      request_permission {} -> "granted"
//   notify {options: {title, body?}} -> null once the service has taken it
//   batch {notifications: [{title, body?}, ...]} -> null once the service has taken them all
//   get_pending {} -> []   cancel {notifications} -> null: nothing is ever scheduled for later
//   register_listener {event} -> null: the page may listen, but no notification event is ever sent
// Shown notifications are not tracked, the desktop has no channels and no notification here
// carries actions: get_active, remove_active, the channel commands and register_action_types are
// not known.
#include <vector>

#include "bridge/command-args.h"
#include "platform/notifications.h"
#include "runtime/task.h"
#include "shell/plugin-commands.h"

namespace zamrel {

namespace {

std::expected<Notification, std::string> notification_of(std::string_view command, const Json& options) {
  ArgReader reader(command, options);
  auto title = reader.required<std::string>("title");
  if (!title) return std::unexpected(title.error());
  auto body = reader.optional<std::string>("body");
  if (!body) return std::unexpected(body.error());
  return Notification{*title, body->value_or("")};
}

// The bus call blocks until the service answers; keep it off the main thread. The first refusal
// ends the answer, the later notifications are not shown.
void show_all(std::vector<Notification> notifications, const Reply& reply) {
  spawn_detached([notifications = std::move(notifications), reply] {
    for (const Notification& notification : notifications) {
      auto shown = show_notification(notification);
      if (!shown) return reply(std::unexpected(shown.error()));
    }
    reply(Json(nullptr));
  });
}

}  // namespace

bool notification_plugin_call(std::string_view command, const Json& args, const Reply& reply) {
  ArgReader reader(command, args);
  if (command == "is_permission_granted") return answer(reply, Json(true));
  if (command == "request_permission" || command == "permission_state" || command == "check_permissions")
    return answer(reply, Json("granted"));
  if (command == "get_pending") return answer(reply, Json::array());
  if (command == "cancel") {
    auto ids = reader.required<Json>("notifications");
    if (!ids) return answer(reply, std::unexpected(ids.error()));
    return answer(reply, Json(nullptr));
  }
  if (command == "register_listener") {
    auto event = reader.required<std::string>("event");
    if (!event) return answer(reply, std::unexpected(event.error()));
    return answer(reply, Json(nullptr));
  }
  if (command == "batch") {
    auto list = reader.required<std::vector<Json>>("notifications");
    if (!list) return answer(reply, std::unexpected(list.error()));
    std::vector<Notification> notifications;
    for (const Json& options : *list) {
      auto notification = notification_of(command, options);
      if (!notification) return answer(reply, std::unexpected(notification.error()));
      notifications.push_back(std::move(*notification));
    }
    show_all(std::move(notifications), reply);
    return true;
  }
  if (command != "notify" && command != "show") return false;

  auto options = reader.required<Json>("options");
  if (!options) return answer(reply, std::unexpected(options.error()));
  auto notification = notification_of(command, *options);
  if (!notification) return answer(reply, std::unexpected(notification.error()));
  show_all({std::move(*notification)}, reply);
  return true;
}

}  // namespace zamrel
