// The shell's plugins that a page reaches through "plugin:<plugin>|<command>" once the allow-list
// has passed the call (all but "event" and "window", which live with the window). Every function
// runs on the main thread and answers false for a command its plugin does not know, so the caller
// can say "Command <command> not found"; otherwise it answers through `reply`, now or later.
#pragma once

#include <string_view>

#include "shell/dispatcher.h"

typedef struct _GtkWindow GtkWindow;

namespace zamrel {

// Answers the call and reports it as known, for the common "answer and return true".
inline bool answer(const Reply& reply, CommandResult result) {
  reply(std::move(result));
  return true;
}

bool plugin_call(std::string_view plugin, std::string_view command, const Json& args, GtkWindow* window,
                 const Reply& reply);

bool app_plugin_call(std::string_view command, const Json& args, const Reply& reply);
bool dialog_plugin_call(std::string_view command, const Json& args, GtkWindow* window, const Reply& reply);
bool fs_plugin_call(std::string_view command, const Json& args, const Reply& reply);
bool notification_plugin_call(std::string_view command, const Json& args, const Reply& reply);
bool path_plugin_call(std::string_view command, const Json& args, const Reply& reply);
bool shell_plugin_call(std::string_view command, const Json& args, const Reply& reply);

}  // namespace zamrel
