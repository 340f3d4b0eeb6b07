// The application's named commands: the table of names and bodies, and the dispatcher that the
// bridge calls for every call that is not a "plugin:" key.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "bridge/command.h"

namespace zamrel {

// How a command's body runs when the page calls it.
enum class CommandRun {
  // On one of a few shared threads, one call after another on each: bodies that answer at once
  // from memory or from the application's own data folder.
  Shared,
  // On one of a few other shared threads: quick looks at the user's files, which a drive that hangs
  // can hold up; they then hold up only each other.
  UserFiles,
  // On a thread of its own: bodies that last as long as a transfer, or wait on the network, a child
  // process, the credential store or a drive that may hang.
  OwnThread,
};

struct CommandEntry {
  std::string_view name;
  CommandBody body;  // null for exit_app, which the dispatcher runs in place
  CommandRun run = CommandRun::OwnThread;
  bool takes_tail = false;  // whether text may follow the call's arguments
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
  // Text that came after the arguments, and what keeps it alive until the body has run.
  std::optional<std::string_view> tail;
  std::shared_ptr<const void> tail_owner;
};

// Answers false for a name that is not in the table (the bridge then rejects with "Command <name>
// not found"). exit_app runs here and now, so it is called for exit_app on the main thread only;
// every other body runs as its entry says and answers through `reply` when it ends. A tail given to a
// command that takes none is refused.
bool command_dispatcher(std::string_view name, Json args, Reply reply, CallNotes notes = {});

// exit_app's way of asking the event loop to end; the shell installs it. Returns an error text
// when the request cannot be delivered.
using ExitRequest = std::function<std::expected<void, std::string>(int code)>;
void set_exit_request(ExitRequest request);

// Runs one body synchronously on the calling thread (for tests and the bench harness).
CommandResult run_command(std::string_view name, const Json& args, AppState& state, std::stop_token stop = {},
                          CallNotes notes = {});

}  // namespace zamrel
