// The notification plugin on the freedesktop service. The desktop asks no permission of its own,
// so permission is always granted.
//   is_permission_granted {} -> true      request_permission {} -> "granted"
//   notify {options: {title, body?}} -> null once the service has taken it
#include "bridge/command-args.h"
#include "platform/notifications.h"
#include "runtime/task.h"
#include "shell/plugin-commands.h"

namespace zamrel {

bool notification_plugin_call(std::string_view command, const Json& args, const Reply& reply) {
  if (command == "is_permission_granted") return answer(reply, Json(true));
  if (command == "request_permission" || command == "permission_state" || command == "check_permissions")
    return answer(reply, Json("granted"));
  if (command != "notify" && command != "show") return false;

  auto options = ArgReader(command, args).required<Json>("options");
  if (!options) return answer(reply, std::unexpected(options.error()));
  ArgReader reader(command, *options);
  auto title = reader.required<std::string>("title");
  if (!title) return answer(reply, std::unexpected(title.error()));
  auto body = reader.optional<std::string>("body");
  if (!body) return answer(reply, std::unexpected(body.error()));

  // The bus call blocks until the service answers; keep it off the main thread.
  Notification notification{*title, body->value_or("")};
  spawn_detached([notification = std::move(notification), reply] {
    auto shown = show_notification(notification);
    if (!shown) return reply(std::unexpected(shown.error()));
    reply(Json(nullptr));
  });
  return true;
}

}  // namespace zamrel
