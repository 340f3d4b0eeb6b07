// The application's named commands: the table of names and bodies, and the dispatcher that the
// bridge calls for every call that is not a "plugin:" key.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "bridge/command.h"

namespace zamrel {

struct CommandEntry {
  std::string_view name;
  CommandBody body;  // null for exit_app, which the dispatcher runs in place
};

// Every application command, in the order of the command table.
std::span<const CommandEntry> command_table();
// Exact, byte-for-byte lookup; no prefix matching, no case folding.
const CommandEntry* find_command(std::string_view name);

// Delivers a body's answer to the page's pending call. May be called from any thread.
using Reply = std::function<void(CommandResult)>;

// The number of the next call (1 for the first of the process): a page's calls take theirs when
// the window receives them, others when they run. Any thread.
std::uint64_t next_call_order();

// What the caller already knows of a call besides its name and arguments.
struct CallNotes {
  std::uint64_t order = 0;    // from next_call_order; 0: the call takes the next number when it runs
  bool shallow_args = false;  // the arguments were found nested no deeper than kMostArgumentDepth
};

// Answers false for a name that is not in the table (the bridge then rejects with "Command <name>
// not found"). exit_app runs here and now, so it is called for exit_app on the main thread only;
// every other body is spawned as its own task and answers through `reply` when it ends.
bool command_dispatcher(std::string_view name, Json args, Reply reply, CallNotes notes = {});

// exit_app's way of asking the event loop to end; the shell installs it. Returns an error text
// when the request cannot be delivered.
using ExitRequest = std::function<std::expected<void, std::string>(int code)>;
void set_exit_request(ExitRequest request);

// Runs one body synchronously on the calling thread (for tests and the bench harness).
CommandResult run_command(std::string_view name, const Json& args, AppState& state, std::stop_token stop = {},
                          CallNotes notes = {});

}  // namespace zamrel
