// The command table and the dispatcher: a byte-exact name lookup, exit_app in place, the quick
// bodies on a few shared threads and the long ones on a task of their own, each answering when it
// ends, in whatever order bodies finish.
#include "shell/dispatcher.h"

#include <fmt/format.h>
#include <array>
#include <atomic>
#include <mutex>

#include "bridge/command-args.h"
#include "downloads/commands.h"
#include "runtime/logging.h"
#include "runtime/task.h"
#include "shell/shell-commands.h"
#include "shell/token-commands.h"
#include "updater/commands.h"
#include "uploads/commands.h"

namespace zamrel {
namespace {

// Maps command names to bodies and runs them. command_dispatcher looks a name up, answers exit_app
// and unwanted tails on the calling thread, and packs other calls into a job for a shared pool or
// a detached task. The job calls run_command, which checks the arguments' depth, builds the
// context and turns exceptions into error results; callers may also use run_command directly. The
// exit hook is shared state behind a mutex and has to be installed through set_exit_request before
// exit_app can end the event loop.
constexpr std::array kCommands = {
    CommandEntry{"exit_app", nullptr},
    CommandEntry{"open_path", &open_path, CommandRun::OwnThread},
    CommandEntry{"get_app_data_dir", &get_app_data_dir, CommandRun::Shared},
    CommandEntry{"download_file_parallel", &download_file_parallel, CommandRun::OwnThread},
    CommandEntry{"download_file_resumable", &download_file_resumable, CommandRun::OwnThread},
    CommandEntry{"pause_download", &pause_download, CommandRun::Shared},
    CommandEntry{"pause_all_downloads", &pause_all_downloads, CommandRun::OwnThread},
    CommandEntry{"start_download_transfer", &start_download_transfer, CommandRun::Shared},
    CommandEntry{"delete_download_file", &delete_download_file, CommandRun::UserFiles},
    CommandEntry{"verify_download_file", &verify_download_file, CommandRun::OwnThread},
    CommandEntry{"check_disk_space", &check_disk_space, CommandRun::OwnThread},
    CommandEntry{"get_file_info", &get_file_info, CommandRun::UserFiles},
    CommandEntry{"get_files_info", &get_files_info, CommandRun::UserFiles},
    CommandEntry{"read_dir_recursive", &read_dir_recursive, CommandRun::OwnThread},
    CommandEntry{"get_download_state", &get_download_state, CommandRun::Shared},
    CommandEntry{"save_download_state", &save_download_state, CommandRun::Shared, true},
    CommandEntry{"open_upload_file", &open_upload_file, CommandRun::UserFiles},
    CommandEntry{"close_upload_file", &close_upload_file, CommandRun::UserFiles},
    CommandEntry{"upload_chunk_from_handle", &upload_chunk_from_handle, CommandRun::OwnThread},
    CommandEntry{"upload_chunk_to_url", &upload_chunk_to_url, CommandRun::OwnThread},
    CommandEntry{"pause_upload", &pause_upload, CommandRun::Shared},
    CommandEntry{"pause_all_uploads", &pause_all_uploads, CommandRun::OwnThread},
    CommandEntry{"start_upload_transfer", &start_upload_transfer, CommandRun::Shared},
    CommandEntry{"abort_upload", &abort_upload, CommandRun::OwnThread},
    CommandEntry{"validate_file_for_upload", &validate_file_for_upload, CommandRun::OwnThread},
    CommandEntry{"check_for_update", &check_for_update, CommandRun::OwnThread},
    CommandEntry{"download_update", &download_update, CommandRun::OwnThread},
    CommandEntry{"install_update_and_restart", &install_update_and_restart, CommandRun::OwnThread},
    CommandEntry{"restart_app", &restart_app, CommandRun::OwnThread},
    // The credential-store commands that keep the access token.
    CommandEntry{"get_access_token", &get_access_token, CommandRun::OwnThread},
    CommandEntry{"set_access_token", &set_access_token, CommandRun::OwnThread},
    CommandEntry{"delete_access_token", &delete_access_token, CommandRun::OwnThread},
};

// Enough that a slow file call does not hold up a pause, few enough that a burst of ten thousand
// calls takes no more threads (and no more of the allocator's per-thread arenas) than this.
constexpr std::size_t kSharedCommandThreads = 4;

// The first call makes both pools, whichever one it asks for. They are never deleted, so a job
// still running at process exit does not lose its pool to static destruction. Any value other than
// UserFiles gets the quick pool, so OwnThread has to be sorted out by the caller.
JobThreads& shared_command_threads(CommandRun run) {
  static auto* quick = new JobThreads(kSharedCommandThreads, "zamrel-commands");
  static auto* user_files = new JobThreads(kSharedCommandThreads, "zamrel-files");
  return run == CommandRun::UserFiles ? *user_files : *quick;
}

// Guards exit_request(). Like the hook itself it is never freed, so threads that outlive main can
// still lock it.
std::mutex& exit_mutex() {
  static auto* m = new std::mutex();
  return *m;
}
ExitRequest& exit_request() {
  static auto* r = new ExitRequest();
  return *r;
}

void run_exit_app(const Reply& reply) {
  ExitRequest request;
  {
    // The hook is copied under the lock and called after it is released, so a hook that calls
    // set_exit_request does not deadlock.
    std::lock_guard lock(exit_mutex());
    request = exit_request();
  }
  // Calling an empty std::function would throw, so a hook that was never installed becomes an
  // error here and takes the same path as one that failed.
  auto delivered = request ? request(0) : std::expected<void, std::string>(std::unexpected("no event loop"));
  if (delivered) {
    reply(Json(nullptr));
    return;
  }
  logger("app_lib")->error("failed to exit: {}", delivered.error());
  flush_logs();
  // _Exit runs no destructors or atexit handlers, so the log has to be flushed first. The page
  // gets no reply on this path because the process is gone.
  std::_Exit(0);
}

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

// The pointer leads into a constant table and stays valid for the whole process, which lets a
// queued job keep it. Null means no such name; exit_app is found, but with a null body.
const CommandEntry* find_command(std::string_view name) {
  for (const auto& entry : kCommands)
    if (entry.name == name) return &entry;
  return nullptr;
}

std::uint64_t next_call_order() {
  // Counting starts at 1 because 0 in CallNotes::order means that no number was taken yet.
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1);
}

// On false, reply has not been called and the caller has to answer the page itself.
bool command_dispatcher(std::string_view name, Json args, Reply reply, CallNotes notes) {
  const CommandEntry* entry = find_command(name);
  if (!entry) return false;
  if (!entry->body) {
    run_exit_app(reply);
    return true;
  }
  if (notes.tail && !entry->takes_tail) {
    reply(std::unexpected(fmt::format("invalid args for command `{}`: it takes no text after its arguments", name)));
    return true;
  }
  // The job owns all it needs, since it may run after the caller has returned. It uses entry->name
  // because the view in `name` may point to a string that is gone by then. Holding notes keeps
  // tail_owner, and so the tail's text, alive until the body has ended.
  auto job = [entry, args = std::move(args), reply = std::move(reply), notes = std::move(notes)] {
    reply(run_command(entry->name, args, app_state(), {}, notes));
  };
  // For example, pause_download goes to the quick pool, get_file_info to the files pool, and
  // download_update to a task of its own.
  if (entry->run != CommandRun::OwnThread) {
    shared_command_threads(entry->run).post(std::move(job));
  } else {
    spawn_detached(std::move(job));
  }
  return true;
}

void set_exit_request(ExitRequest request) {
  std::lock_guard lock(exit_mutex());
  exit_request() = std::move(request);
}

CommandResult run_command(std::string_view name, const Json& args, AppState& state, std::stop_token stop,
                          CallNotes notes) {
  const CommandEntry* entry = find_command(name);
  // exit_app has no body to run here, so it gives "Command exit_app not found" just as an unknown
  // name does.
  if (!entry || !entry->body) return std::unexpected(fmt::format("Command {} not found", name));
  // The walk through the arguments costs as much as writing a long saved queue; a page's call has
  // had its text's nesting counted as it was read.
  if (!notes.shallow_args && nested_deeper_than(args, kMostArgumentDepth))
    return std::unexpected(
        fmt::format("invalid args for command `{}`: nested deeper than {} levels", entry->name, kMostArgumentDepth));
  // A call with order 0 takes its number now, so it counts as later than calls numbered on
  // receipt. A missing tail reaches the body as an empty view.
  CommandContext ctx{entry->name,
                     args,
                     state,
                     stop,
                     notes.order ? notes.order : next_call_order(),
                     notes.tail.value_or(std::string_view()),
                     notes.tail_owner};
  try {
    return entry->body(ctx);
  } catch (const std::exception& e) {
    // No exception crosses the command boundary.
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace zamrel
