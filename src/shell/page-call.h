// Every call from a page of the window passes through here: the origin check, the allow-list of
// the shell's "plugin:" commands, then the plugin or the application's command dispatcher.
#pragma once

#include <string>

#include "shell/dispatcher.h"

typedef struct _GtkWindow GtkWindow;

namespace zamrel {

struct PageCall {
  std::string key;            // "plugin:dialog|open", or an application command name
  Json args;                  // the call's JSON object of named arguments
  std::string origin_url;     // the full address of the calling page
  std::string window_label;   // "main"
  std::string webview_label;  // "main"
  GtkWindow* window = nullptr;
};

// Called on the main thread; answers exactly once through `reply` (possibly later, from any thread).
void handle_page_call(PageCall call, Reply reply);

// The shell's own plugins that live with the window: "event" (listen, unlisten, emit, emit_to)
// and "window" (close, destroy and the window queries). Answers false when it does not know the
// command, so the caller can say "Command <command> not found".
bool window_plugin_call(std::string_view plugin, std::string_view command, const Json& args, GtkWindow* window,
                        const Reply& reply);

}  // namespace zamrel
