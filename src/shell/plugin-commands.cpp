// Routes an allowed plugin call to its plugin, and holds the small plugins: app (the configured
// identity) and fs (registered, granted without any path scope, so it refuses every path).
#include "shell/plugin-commands.h"

#include "bridge/command-args.h"
#include "config/app-config.h"

namespace zamrel {

bool plugin_call(std::string_view plugin, std::string_view command, const Json& args, GtkWindow* window,
                 const Reply& reply) {
  if (plugin == "app") return app_plugin_call(command, args, reply);
  if (plugin == "dialog") return dialog_plugin_call(command, args, window, reply);
  if (plugin == "fs") return fs_plugin_call(command, args, reply);
  if (plugin == "notification") return notification_plugin_call(command, args, reply);
  if (plugin == "path") return path_plugin_call(command, args, reply);
  if (plugin == "shell") return shell_plugin_call(command, args, reply);
  // image, menu, resources, tray, webview: nothing of this program uses them, and the window
  // has no menu or tray, so they know no command.
  return false;
}

bool app_plugin_call(std::string_view command, const Json& args, const Reply& reply) {
  if (command == "register_listener" || command == "remove_listener") {
    // The application's own events (a mobile back button and the like) never happen on this desktop:
    // a listener is accepted and removed, and hears nothing.
    auto event = ArgReader(command, args).required<std::string>("event");
    reply(event ? CommandResult(Json(nullptr)) : CommandResult(std::unexpected(event.error())));
  } else if (command == "version" || command == "shell_version") {
    // The shell is built into the application and shares its version.
    reply(Json(std::string(kVersion)));
  } else if (command == "name") {
    reply(Json(std::string(kProductName)));
  } else if (command == "identifier") {
    reply(Json(std::string(kIdentifier)));
  } else if (command == "bundle_type") {
    reply(Json(nullptr));  // not installed from a bundle format of its own on this platform
  } else if (command == "supports_multiple_windows") {
    reply(Json(true));
  } else {
    return false;
  }
  return true;
}

bool fs_plugin_call(std::string_view command, const Json&, const Reply& reply) {
  if (command != "exists" && command != "mkdir" && command != "read" && command != "write") return false;
  reply(std::unexpected(std::string("forbidden path: no file-system scope is granted to this window")));
  return true;
}

}  // namespace zamrel
