// Every call from a page of the window passes through here: the message is read off the main
// thread, then the origin check, the allow-list of the shell's "plugin:" commands, then the plugin
// or the application's command dispatcher.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
  CallNotes notes;  // the number the window gave the call, and whether its arguments are known shallow
};

// A page's message as the window receives it: the text that the page's bridge sent, {"cmd": key,
// "args": {...}}, and where it came from.
struct PageMessage {
  std::string_view text;
  std::shared_ptr<const void> text_owner;  // keeps `text` alive until the message has been read
  std::string origin_url;
  std::string window_label;
  std::string webview_label;
  GtkWindow* window = nullptr;
};

// A message whose text is held by a string of its own (its place of origin is still to be filled in).
PageMessage page_message_of(std::string text);

// The call that a message's text holds, or nothing when the text is not a call (not JSON, not an
// object, no "cmd" text). The text's nesting is counted on the way, so that the dispatcher need not
// walk the arguments again. Any thread.
std::optional<PageCall> read_page_call(PageMessage message);

// Called on the main thread when a message arrives. It takes the call's number and hands the text
// to a reader thread, so that a long message (a saved queue of many thousand transfers) never
// holds up the window: messages from 256 KiB on are read on a thread of their own, the others in
// the order they came. Once read, the shell's "plugin:" calls and exit_app go back to the main
// thread (in the order they came), which owns the window and the event loop; application commands
// are checked and dispatched on the reader thread. A text that holds no call is answered "invalid
// page call". Answers exactly once through `reply`.
void submit_page_message(PageMessage message, Reply reply);

// Called on the main thread for the shell's calls and exit_app, on any thread for the other
// application commands; answers exactly once through `reply` (possibly later, from any thread).
void handle_page_call(PageCall call, Reply reply);

// The shell's own plugins that live with the window: "event" (listen, unlisten, emit, emit_to)
// and "window" (close, destroy and the window queries). Answers false when it does not know the
// command, so the caller can say "Command <command> not found".
bool window_plugin_call(std::string_view plugin, std::string_view command, const Json& args, GtkWindow* window,
                        const Reply& reply);

}  // namespace zamrel
