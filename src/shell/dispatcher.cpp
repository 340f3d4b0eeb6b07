// The command table and the dispatcher: a byte-exact name lookup, exit_app in place, every other
// body on a task of its own that answers when it ends, in whatever order bodies finish.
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

constexpr std::array kCommands = {
    CommandEntry{"exit_app", nullptr},
    CommandEntry{"open_path", &open_path},
    CommandEntry{"get_app_data_dir", &get_app_data_dir},
    CommandEntry{"download_file_parallel", &download_file_parallel},
    CommandEntry{"download_file_resumable", &download_file_resumable},
    CommandEntry{"pause_download", &pause_download},
    CommandEntry{"pause_all_downloads", &pause_all_downloads},
    CommandEntry{"start_download_transfer", &start_download_transfer},
    CommandEntry{"delete_download_file", &delete_download_file},
    CommandEntry{"verify_download_file", &verify_download_file},
    CommandEntry{"check_disk_space", &check_disk_space},
    CommandEntry{"get_file_info", &get_file_info},
    CommandEntry{"get_files_info", &get_files_info},
    CommandEntry{"read_dir_recursive", &read_dir_recursive},
    CommandEntry{"get_download_state", &get_download_state},
    CommandEntry{"save_download_state", &save_download_state},
    CommandEntry{"open_upload_file", &open_upload_file},
    CommandEntry{"close_upload_file", &close_upload_file},
    CommandEntry{"upload_chunk_from_handle", &upload_chunk_from_handle},
    CommandEntry{"upload_chunk_to_url", &upload_chunk_to_url},
    CommandEntry{"pause_upload", &pause_upload},
    CommandEntry{"pause_all_uploads", &pause_all_uploads},
    CommandEntry{"start_upload_transfer", &start_upload_transfer},
    CommandEntry{"abort_upload", &abort_upload},
    CommandEntry{"validate_file_for_upload", &validate_file_for_upload},
    CommandEntry{"check_for_update", &check_for_update},
    CommandEntry{"download_update", &download_update},
    CommandEntry{"install_update_and_restart", &install_update_and_restart},
    CommandEntry{"restart_app", &restart_app},
    // The credential-store commands that keep the access token.
    CommandEntry{"get_access_token", &get_access_token},
    CommandEntry{"set_access_token", &set_access_token},
    CommandEntry{"delete_access_token", &delete_access_token},
};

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
    std::lock_guard lock(exit_mutex());
    request = exit_request();
  }
  auto delivered = request ? request(0) : std::expected<void, std::string>(std::unexpected("no event loop"));
  if (delivered) {
    reply(Json(nullptr));
    return;
  }
  logger("app_lib")->error("failed to exit: {}", delivered.error());
  flush_logs();
  std::_Exit(0);
}

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

const CommandEntry* find_command(std::string_view name) {
  for (const auto& entry : kCommands)
    if (entry.name == name) return &entry;
  return nullptr;
}

std::uint64_t next_call_order() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1);
}

bool command_dispatcher(std::string_view name, Json args, Reply reply, CallNotes notes) {
  const CommandEntry* entry = find_command(name);
  if (!entry) return false;
  if (!entry->body) {
    run_exit_app(reply);
    return true;
  }
  spawn_detached([entry, args = std::move(args), reply = std::move(reply), notes] {
    reply(run_command(entry->name, args, app_state(), {}, notes));
  });
  return true;
}

void set_exit_request(ExitRequest request) {
  std::lock_guard lock(exit_mutex());
  exit_request() = std::move(request);
}

CommandResult run_command(std::string_view name, const Json& args, AppState& state, std::stop_token stop,
                          CallNotes notes) {
  const CommandEntry* entry = find_command(name);
  if (!entry || !entry->body) return std::unexpected(fmt::format("Command {} not found", name));
  // The walk through the arguments costs as much as writing a long saved queue; a page's call has
  // had its text's nesting counted as it was read.
  if (!notes.shallow_args && nested_deeper_than(args, kMostArgumentDepth))
    return std::unexpected(
        fmt::format("invalid args for command `{}`: nested deeper than {} levels", entry->name, kMostArgumentDepth));
  CommandContext ctx{entry->name, args, state, stop, notes.order ? notes.order : next_call_order()};
  try {
    return entry->body(ctx);
  } catch (const std::exception& e) {
    // No exception crosses the command boundary.
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace zamrel
